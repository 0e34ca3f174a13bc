#pragma once

#include <QString>

#include <functional>

namespace vostrand {

// One row of a chart's or table's context menu: a command with its title and the action run when it is chosen, or a
// separator line. Entries are built when the menu opens and capture what they act on at that moment.
struct CanvasMenuEntry {
    QString title;
    std::function<void()> action;
    bool isSeparator = false;

    static CanvasMenuEntry item(QString title, std::function<void()> action)
    {
        return {std::move(title), std::move(action), false};
    }
    static CanvasMenuEntry separator() { return {{}, {}, true}; }
};

} // namespace vostrand
