#pragma once

namespace vostrand {

// What the permission service asks the system. Called on the GUI thread; must return quickly.
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    // True when the process may read everything a whole-disk scan needs.
    virtual bool hasFullDiskAccess() = 0;
    // True when the system runs the application from a relocated copy rather than where it was installed.
    virtual bool isTranslocated() = 0;
};

// Linux has neither a Full Disk Access permission nor translocation: every process may try every file and unreadable
// folders are reported by the scan itself.
class SystemPermissionProbe final : public PermissionProbe {
public:
    bool hasFullDiskAccess() override { return true; }
    bool isTranslocated() override { return false; }
};

} // namespace vostrand
