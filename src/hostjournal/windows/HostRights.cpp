#include "hostjournal/HostRights.h"

#include <windows.h>

namespace nicfw {

const char kNoHostChangeRightText[] =
    "Changing the host's routes needs an administrator: run nicfw-cli from an elevated prompt. "
    "Nothing was sent to the card.";

bool HoldsNetAdmin()
{
    // Under UAC an administrator's unelevated token holds the group for
    // denial only, and CheckTokenMembership answers no: only an elevated
    // prompt passes.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators))
        return false;
    BOOL member = FALSE;
    const BOOL known = CheckTokenMembership(nullptr, administrators, &member);
    FreeSid(administrators);
    return known && member;
}

std::string FindNetadmin()
{
    return {};
}

HostChangeRight WeighHostChangeRight(Services& /*services*/, ProcessRunner& /*processes*/, bool holdsNetAdmin,
                                     const std::string& /*helper*/)
{
    if (!holdsNetAdmin)
        return {false, {}, "not an elevated administrator: run nicfw-cli from an elevated prompt"};
    return {true, {}, {}};
}

HostChangeRight FindHostChangeRight(Services& services, ProcessRunner& processes)
{
    return WeighHostChangeRight(services, processes, HoldsNetAdmin(), FindNetadmin());
}

} // namespace nicfw
