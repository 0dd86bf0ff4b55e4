#pragma once

// The field listing moved to the core, where backups write it too.
#include "protocol/ParameterListing.h"

namespace nicfw::cli {
using nicfw::ListParameters;
using nicfw::ParameterField;
using nicfw::Printable;
using nicfw::WriteParameters;
} // namespace nicfw::cli
