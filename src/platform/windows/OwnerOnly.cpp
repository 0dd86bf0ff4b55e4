/*
 * Ties files to the current user through Windows security calls. It gives the token user's SID as
 * text, a handle's owner SID as text, a handle's final path, and a descriptor whose only access
 * entry is that user's. The lookups return an empty string on any failure. OwnerOnlySecurity
 * builds its descriptor from the token SID, points attributes_ at it and frees it in its
 * destructor.
 */
#include "platform/OwnerOnly.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace nicfw {
namespace {

std::wstring SidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text))
        return {};
    std::wstring result(text);
    LocalFree(text);
    return result;
}

} // namespace

std::wstring TokenUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // This first call only learns the size needed. With size left at 0 the second call is skipped
    // and the SID stays empty.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        sid = SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    CloseHandle(token);
    return sid;
}

std::wstring OwnerSidOf(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor)
        != ERROR_SUCCESS)
        return {};
    std::wstring sid = SidText(owner);
    LocalFree(descriptor);
    return sid;
}

std::filesystem::path PathOf(HANDLE handle)
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    // A buffer that is too small makes the call return the size needed, terminator included, so
    // the retry uses that size. A second answer that is still too short gives an empty path.
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    if (length == 0 || length >= buffer.size())
        return {};
    std::wstring path(buffer.data(), length);
    if (path.rfind(L"\\\\?\\", 0) == 0 && path.rfind(L"\\\\?\\UNC\\", 0) != 0)
        path.erase(0, 4);
    return std::filesystem::path(path);
}

OwnerOnlySecurity::OwnerOnlySecurity()
{
    const std::wstring user = TokenUserSid();
    if (user.empty())
        return;
    // Owner the user; a protected DACL with one entry: full access for the
    // user, inherited by files and folders made inside.
    const std::wstring sddl = L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr))
        descriptor_ = nullptr;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity()
{
    if (descriptor_ != nullptr)
        LocalFree(descriptor_);
}

} // namespace nicfw
