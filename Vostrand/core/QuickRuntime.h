#pragma once

namespace vostrand::QuickRuntime {

// How the app's windows run Qt Quick; call before the first QML engine is made and before other threads start.
// The controls take the plain Basic style, which the app's own theme draws over. QML's JavaScript is never compiled
// to machine code while the app runs (what qmlcachegen compiled at build time still runs natively): compiling cost
// more GUI time than it saved, and each compiled function changes page protections, which interrupts every
// processor a scan is using and held the window up for up to 20 ms as a parallel scan began. A threshold the
// environment already sets is kept.
void configure();

} // namespace vostrand::QuickRuntime
