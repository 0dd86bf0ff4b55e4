#pragma once

#include "protocol/CardTable.h"

#include <string>

namespace nicfw::cli {

// last-list in the state folder: the cards that the last `list` showed, for
// the shell's completion of ADDRESS (packaging/nicfw-cli.bash), which reads
// only the words that look like the addresses below.
inline constexpr char kLastListFileName[] = "last-list";

// "# nicfw last-list 1", then one line per card: IP MAC NAME, the IP and MAC
// texts as `list` prints them, the name through the printable filter. A row
// whose IP or MAC text is not of that form is left out.
std::string LastListText(const CardTable& table, int count);

// Replaces last-list in this process's state folder (see StateFolderPath) in
// one step; false with `error` set when it could not.
bool RememberLastList(const std::string& text, std::string& error);

} // namespace nicfw::cli
