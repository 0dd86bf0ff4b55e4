#pragma once

namespace nicfw {

// What the start-up asks about the host it runs on.
class HostFacts {
public:
    virtual ~HostFacts() = default;
    // True on hosts of the Windows NT family, which the tool refuses.
    virtual bool IsWindowsNt() = 0;
};

class LinuxHostFacts final : public HostFacts {
public:
    bool IsWindowsNt() override;
};

} // namespace nicfw
