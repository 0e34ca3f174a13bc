#pragma once

namespace vostrand {

class PreviewPresenter;

// The window the preview presenter shows its content in. The window reads what to show from the presenter; the
// presenter only tells it when to appear, reload or go away. GUI thread only.
class PreviewSurface {
public:
    virtual ~PreviewSurface() = default;
    virtual bool isVisible() const = 0;
    // Hidden window: show it, bring it to the front and give it the keyboard.
    virtual void showAndActivate() = 0;
    // Visible window: the presenter replaced the content on show.
    virtual void reload() = 0;
    virtual void hide() = 0;
};

} // namespace vostrand
