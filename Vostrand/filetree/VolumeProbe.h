#pragma once

#include <string>

namespace vostrand {

// Tells whether the storage under a path is solid-state, from the kernel's view in sysfs:
// the path's device -> /sys/dev/block/MAJ:MIN -> its whole disk -> queue/rotational (0 = solid-state).
// Stacked devices (device-mapper, md) are solid-state only when every device below them is. Anything the probe
// cannot tell (network and virtual file systems, loop devices, unreadable sysfs) answers false.
//
// Stateless apart from the two roots it reads; safe to use from any thread.
class VolumeProbe {
public:
    // The roots are injectable so tests can build a fake sysfs and mount table.
    explicit VolumeProbe(std::string sysRoot = "/sys", std::string mountInfoPath = "/proc/self/mountinfo");

    bool isSolidState(const std::string& path) const;
    bool isSolidState(unsigned major, unsigned minor) const;

    // The mount source ("/dev/sda2", "tmpfs", ...) of the mount whose device numbers are MAJ:MIN, or empty.
    // File systems such as btrfs report an anonymous device (major 0) in stat; the mount table names the real one.
    std::string mountSource(unsigned major, unsigned minor) const;

private:
    bool diskIsSolidState(const std::string& deviceDirectory, int depth) const;

    std::string m_sysRoot;
    std::string m_mountInfoPath;
};

} // namespace vostrand
