#pragma once

#include <cstdint>

namespace nicfw {

// What nicfw.inf says about the image that travels with it.
struct FirmwareDescription {
    char newVersion[10];
    char firmwareFile[22];
    std::int32_t hardwareTypeCount;
    char hardwareTypes[5][30];
};

inline constexpr char kDescriptionFileName[] = "nicfw.inf";

// Reads NEWVER, FWFILE and HWTYPE from nicfw.inf in the current directory.
// `description.hardwareTypeCount` must be 0 on entry. 1 when all three were
// read, 0 otherwise.
int ReadDescriptionFile(FirmwareDescription& description);

// 1 when an OLDVER value of nicfw.inf equals `version` exactly, 0 when none
// does or the file cannot be opened. Re-reads the file at every call.
int CheckOldVersion(const char* version);

} // namespace nicfw
