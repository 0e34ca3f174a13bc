#pragma once

#include <QString>

namespace platform {

// The operating system as the wire formats name it: "Linux " followed by the kernel release ("Linux 6.1.0-18-amd64").
QString osVersionText();

} // namespace platform
