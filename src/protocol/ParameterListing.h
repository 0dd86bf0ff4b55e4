#pragma once

#include "protocol/CardParameters.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace nicfw {

// One field of CardParameters by its name, in record order: texts as text,
// addresses in their text forms, bytes and numbers as numbers.
struct ParameterField {
    std::string name;
    nlohmann::json value;
};

// A text from a card or a file as the terminal may show it: printable ASCII
// kept, every other byte written as \xNN.
std::string Printable(std::string_view text);

std::vector<ParameterField> ListParameters(const CardParameters& record);

// The listing as text, one "name value" line per field.
void WriteParameters(std::ostream& out, const CardParameters& record, std::string_view indent);

} // namespace nicfw
