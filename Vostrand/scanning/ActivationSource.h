#pragma once

#include <functional>
#include <memory>

namespace vostrand {

// Tells when the application comes back to the front (the user returns from another program). GUI thread only.
class ActivationSource {
public:
    virtual ~ActivationSource() = default;
    // Calls `handler` on every activation until stopObserving(); replaces an earlier handler.
    virtual void observe(std::function<void()> handler) = 0;
    // Harmless when not observing; safe to call from inside the handler.
    virtual void stopObserving() = 0;
    virtual bool isObserving() const = 0;

    // Watches the application object for QEvent::ApplicationActivate, which the GUI application sends whenever its
    // state becomes active; needs only Qt Core here.
    static std::unique_ptr<ActivationSource> create();
};

} // namespace vostrand
