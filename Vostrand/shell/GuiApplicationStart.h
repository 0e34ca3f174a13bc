#pragma once

#include <memory>

class QApplication;

namespace vostrand {

// Makes the GUI application. Where no display can be opened (no desktop session, a dead DISPLAY), Qt would print
// its plugin diagnostics and abort; instead the user reads one sentence on standard error and the process ends with
// status 1. Messages Qt logs while it starts are held back until it has started, then passed on unchanged.
std::unique_ptr<QApplication> startGuiApplication(int& argc, char** argv);

// The sentence, for tests.
inline constexpr char kNoDisplayMessage[] =
    "vostrand: no display to open a window on; start it in a desktop session (DISPLAY or WAYLAND_DISPLAY set), or "
    "use --scan PATH for a report without a window.\n";

} // namespace vostrand
