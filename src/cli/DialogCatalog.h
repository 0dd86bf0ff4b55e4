#pragma once

#include "platform/DialogHost.h"

#include <string>
#include <utility>
#include <vector>

namespace nicfw::cli {

// What a dialog template says, for a face without windows.
struct DialogText {
    bool isMessage = false;           // modal message dialog, else progress window
    std::string caption;              // empty for progress windows
    std::string text;                 // line breaks kept
    std::vector<std::pair<int, std::string>> buttons; // id, label, in template order
};

// The dialog of template `id`, read from the compiled-in templates.
const DialogText& LookUpDialog(DialogId id);

// The text on one line: line breaks become spaces.
std::string OneLine(const std::string& text);

} // namespace nicfw::cli
