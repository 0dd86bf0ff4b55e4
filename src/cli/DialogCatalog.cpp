#include "cli/DialogCatalog.h"

#include <nlohmann/json.hpp>

#include <map>

namespace nicfw::cli {

extern const char* const kDialogTemplatesJson;

namespace {

std::map<int, DialogText> ParseTemplates()
{
    std::map<int, DialogText> catalog;
    const auto root = nlohmann::json::parse(kDialogTemplatesJson);
    for (const auto& [number, dialog] : root.at("dialogs").items()) {
        DialogText entry;
        entry.isMessage = dialog.value("kind", "") == "message";
        entry.caption = dialog.value("caption", "");
        for (const auto& control : dialog.at("controls")) {
            const std::string type = control.value("type", "");
            if (type == "text") {
                if (!entry.text.empty())
                    entry.text += '\n';
                entry.text += control.value("text", "");
            } else if (type == "button") {
                entry.buttons.emplace_back(control.value("id", 0), control.value("text", ""));
            }
        }
        catalog.emplace(std::stoi(number), std::move(entry));
    }
    return catalog;
}

} // namespace

const DialogText& LookUpDialog(DialogId id)
{
    // Parsed once, on first use; read-only afterwards.
    static const std::map<int, DialogText> catalog = ParseTemplates();
    static const DialogText unknown;
    const auto found = catalog.find(static_cast<int>(id));
    return found == catalog.end() ? unknown : found->second;
}

std::string OneLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return line;
}

} // namespace nicfw::cli
