#pragma once

#include <memory>
#include <string>
#include <string_view>

class QApplication;

namespace vostrand {

// Makes the GUI application. Where Qt cannot start its window platform it would print its plugin diagnostics and
// abort; instead the process ends with status 1 after one sentence on standard error. Where no display is set that
// sentence is kNoDisplayMessage alone. Otherwise (a display that did not answer, a platform that would not start)
// the sentence names what could not be used and Qt's own messages follow it, the ones it logged while starting and
// the fatal one, on standard error and in the diagnostics log (which is written out, for up to a second, first).
// Messages Qt logs while it starts are held back until it has started, then passed on unchanged.
std::unique_ptr<QApplication> startGuiApplication(int& argc, char** argv);

// The sentence, for tests.
inline constexpr char kNoDisplayMessage[] =
    "vostrand: no display to open a window on; start it in a desktop session (DISPLAY or WAYLAND_DISPLAY set), or "
    "use --scan PATH for a report without a window.\n";

// The first line of a start whose window platform failed, ending in a line break. `display` and `waylandDisplay` are
// the variables' values (empty when unset); `platform` the platform asked for with -platform or QT_QPA_PLATFORM,
// empty for Qt's own choice, which needs a display as xcb and wayland do.
std::string windowPlatformFailure(std::string_view display, std::string_view waylandDisplay,
                                  std::string_view platform);

} // namespace vostrand
