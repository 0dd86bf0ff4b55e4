#pragma once

#include "protocol/CardParameters.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nicfw::cli {

// One field of CardParameters by its name, in record order: texts as text,
// addresses in their text forms, bytes and numbers as numbers.
struct ParameterField {
    std::string name;
    nlohmann::json value;
};

std::vector<ParameterField> ListParameters(const CardParameters& record);

} // namespace nicfw::cli
