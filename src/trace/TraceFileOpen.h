#pragma once

#include "platform/TraceSink.h"

#include <memory>
#include <string>

namespace nicfw {

// The trace that --trace FILE asks for, written as TraceFile writes it; null
// with the reason in `error` when it cannot be, or when the build writes no
// traces (Windows).
std::unique_ptr<TraceSink> OpenTraceFile(const std::string& path, std::string& error);

} // namespace nicfw
