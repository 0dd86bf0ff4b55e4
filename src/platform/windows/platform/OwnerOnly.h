#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

namespace nicfw {

// The security of what the tool keeps secrets in: owned by the process
// token's user, and only that user has access (protected, inherited by
// what is made inside). Invalid when the token cannot be read.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
    ~OwnerOnlySecurity();

    bool Valid() const { return descriptor_ != nullptr; }
    // For CreateDirectoryW and CreateFileW; not inheritable by children.
    SECURITY_ATTRIBUTES* Attributes() { return Valid() ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// The SDDL of the process token's user ("S-1-5-21-..."), "" when unknown.
std::wstring TokenUserSid();
// The SDDL of the owner of the object behind `handle`, "" when unknown.
std::wstring OwnerSidOf(HANDLE handle);
// The full path of an open file or folder, without the \\?\ prefix.
std::filesystem::path PathOf(HANDLE handle);

} // namespace nicfw
