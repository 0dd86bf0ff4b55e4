#pragma once

#include <string>
#include <vector>

namespace nicfw {

// nicfw's optional argument: a firmware folder, or the nicfw.inf file in it
// (what a file manager passes through the desktop entry's %f). That folder
// becomes the current directory before the start-up reads nicfw.inf there;
// without an argument the current directory stays as it is.
//
// Returns an empty text when the tool may go on, else the refusal to show.
// The tool must never fall back to the current directory when it was given
// another folder: it would download the wrong firmware.
std::string EnterStartFolder(const std::vector<std::string>& arguments);

} // namespace nicfw
