#pragma once

#include <memory>
#include <string>

class QQmlEngine;
class QQuickWindow;

namespace vostrand::QuickRuntime {

// How the app's windows run Qt Quick; call before the first QML engine is made and before other threads start.
// The controls take the plain Basic style, which the app's own theme draws over. QML's JavaScript is never compiled
// to machine code while the app runs (what qmlcachegen compiled at build time still runs natively): compiling cost
// more GUI time than it saved, and each compiled function changes page protections, which interrupts every
// processor a scan is using and held the window up for up to 20 ms as a parallel scan began. A threshold the
// environment already sets is kept. On a machine without a graphics processor the windows draw with Qt Quick's own
// software renderer (see prefersSoftwareScene()).
void configure();

// Whether the windows should draw with Qt Quick's software renderer: when nothing under `devices` is a graphics
// processor and the environment names no scene graph backend of its own (QT_QUICK_BACKEND, QMLSCENE_DEVICE,
// QSG_RHI_BACKEND). OpenGL there is Mesa's llvmpipe, which loads LLVM on the GUI thread (about 100 ms as measured,
// holding the dynamic loader's lock the QML loader waits on) and takes 150-250 ms over the first frame; the software
// renderer draws these windows' rectangles, text and images without either.
bool prefersSoftwareScene(const std::string& devices = "/dev");

// The engine the app's windows load from, its modules found under qrc:/qt/qml. Its QML loader's thread, started here,
// gets a heap with room for the megabytes it takes as a window's types load (platform::HeapKnobs::RoomyThreadHeaps).
std::unique_ptr<QQmlEngine> makeEngine();

// Lets the engine make what QML asks to be made asynchronously (a Loader's part made ahead of need) in slices of a
// few milliseconds between the window's frames. An engine without such a controller makes each at once, in whatever
// handler asked for it: the views made ahead after a window's first frame held that frame's handlers up for 9 ms or
// more. Keeps a controller the engine already has; the engine drops this one when the window goes.
void incubateBetweenFrames(QQmlEngine& engine, QQuickWindow& window);

// The heap's huge pages speed the process's start up to the main window's first frame and stall its GUI thread after
// it (platform::leaveHugePagesAfterStart()): they end once `window` has drawn its first frame.
void endHugePagesAtFirstFrame(QQuickWindow& window);

} // namespace vostrand::QuickRuntime
