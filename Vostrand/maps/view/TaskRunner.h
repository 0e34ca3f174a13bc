#pragma once

#include <functional>
#include <memory>

class QObject;

namespace vostrand {

// Runs work off the GUI thread and hands its result back to it. `work` runs on some other thread and returns the
// step that applies its result; that step runs later on the GUI thread, where `context` lives, and never once
// `context` is gone.
// The maps lay out through one, the hover card reads file dates through one; tests inject a queue they run by hand.
class TaskRunner {
public:
    using Apply = std::function<void()>;
    using Work = std::function<Apply()>;

    virtual ~TaskRunner() = default;
    virtual void start(QObject* context, Work work) = 0;
};

// The application's runner: Qt's global thread pool, results posted to the context's event loop.
std::shared_ptr<TaskRunner> threadPoolTaskRunner();

// The runner the maps paint their pictures on: one thread of its own that never ends, so the fonts and glyph caches
// it builds stay warm and two maps never shape text at the same time.
std::shared_ptr<TaskRunner> renderTaskRunner();

} // namespace vostrand
