#pragma once

#include "ControllerFixture.h"

#include "Vostrand/mainwindow/MainWindowPanes.h"
#include "support/ItemMenuFixture.h"

#include <QThreadPool>

#include <map>
#include <memory>
#include <mutex>

namespace mwtest {

// Volume sizes a test sets per path; a path without an entry does not answer.
struct FakeVolumes {
    std::map<std::string, platform::VolumeSpace> spaces;
    mutable std::mutex lock;
    mutable std::vector<std::string> asked;
    // Held by a test while the volume must not answer yet.
    std::mutex gate;

    platform::VolumeCapacity::Reader reader()
    {
        return [this](const std::string& path) -> std::optional<platform::VolumeSpace> {
            std::lock_guard wait(gate);
            std::lock_guard guard(lock);
            asked.push_back(path);
            const auto found = spaces.find(path);
            if (found == spaces.end())
                return std::nullopt;
            return found->second;
        };
    }
};

// A controller with the models of its panes, as the composition root wires them.
class PanesTest : public ControllerTest {
protected:
    ~PanesTest() override
    {
        pool.waitForDone();
        panes.reset();
    }

    MainWindowPanes& makePanes(ReviewLaunchMode mode = ReviewLaunchMode::None, bool showOnboarding = false)
    {
        MainWindowServices s = services();
        s.collectorItems = &menus.collector;
        controller = std::make_unique<MainWindowController>(std::move(s), mode, showOnboarding);
        panes = std::make_unique<MainWindowPanes>(MainWindowPanes::Services {
            *controller, *settings, *permissions, menus.collector, menus.menu, nullptr,
            [this](const QByteArray& path) { revealed.append(path); }, &clock, QByteArrayLiteral("/home/user"),
            VolumeSpaceSource {volumes.reader(), &pool}, [] { return std::string("System Disk"); }, nullptr},
            timers.factory());
        return *panes;
    }

    // Lets the pool's reads finish and their answers arrive.
    void settleVolumes()
    {
        pool.waitForDone();
        settle();
    }

    // Installs `tree` as a finished scan of its root path.
    void show(const FileTreePtr& tree)
    {
        const std::size_t before = calls.size();
        session().requestScan(fileUrl(tree->rootPath()));
        ASSERT_TRUE(waitForCalls(before + 1));
        lastCall().sink.finish(ScanCompleted {tree});
        settle();
    }

    FakeVolumes volumes;
    QThreadPool pool;
    testsupport::ItemMenuFixture menus;
    QList<QByteArray> revealed;
    std::unique_ptr<MainWindowPanes> panes;
};

} // namespace mwtest
