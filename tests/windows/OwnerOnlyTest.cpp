#include "platform/OwnerOnly.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace nicfw {
namespace {

std::wstring SidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return {};
    std::wstring result(text);
    LocalFree(text);
    return result;
}

// What the state folder's files and folders are made with, read back from
// the descriptor itself: the token's user owns it, the DACL is protected
// from the parent's entries and has one entry, full access for that user,
// inherited by files and folders inside. Nothing here depends on what the
// file system behind Wine keeps.
TEST(OwnerOnlySecurityTest, OnlyTheTokensUserHasAccessAndNothingIsInherited)
{
    OwnerOnlySecurity security;
    ASSERT_TRUE(security.Valid());
    const std::wstring user = TokenUserSid();
    ASSERT_FALSE(user.empty());
    PSECURITY_DESCRIPTOR descriptor = security.Attributes()->lpSecurityDescriptor;
    EXPECT_FALSE(security.Attributes()->bInheritHandle);

    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    EXPECT_EQ(SidText(owner), user);

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the parent folder's entries must not be inherited";

    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr) << "a null DACL would give everyone access";
    ASSERT_EQ(dacl->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &entry));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    EXPECT_EQ(SidText(const_cast<DWORD*>(&allowed->SidStart)), user);
}

} // namespace
} // namespace nicfw
