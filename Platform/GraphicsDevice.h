#pragma once

#include <string>

namespace platform {

// Whether this machine shows programs a graphics processor: a DRM device (a render node or a card) under
// `devices`/dri, or the control device of NVIDIA's own driver, which can run without DRM. Without one, OpenGL is
// Mesa's software rasteriser on the processor.
bool hasGraphicsProcessor(const std::string& devices = "/dev");

} // namespace platform
