#pragma once

namespace nicfw::netadmin {

// The helper's rights. Installed, it holds cap_chown, cap_dac_override and
// cap_net_admin in its permitted set only; run by root it holds them all.

// All three are permitted: the session can keep its journal and have ip
// change the tables.
bool HoldsHelperRights();

// CAP_NET_ADMIN, and nothing else, inheritable and ambient, so that ip
// (which has no file capabilities) keeps it. Root's ip has it anyway.
bool PassNetAdminToIp();

// CAP_DAC_OVERRIDE and CAP_CHOWN effective while it lives, for the
// journal's files in the root-only folder; the effective set as it was
// afterwards (so root keeps its own), errno untouched.
class FileRights {
public:
    FileRights();
    FileRights(const FileRights&) = delete;
    FileRights& operator=(const FileRights&) = delete;
    ~FileRights();

private:
    unsigned saved_[2] = {};
    bool raised_ = false;
};

} // namespace nicfw::netadmin
