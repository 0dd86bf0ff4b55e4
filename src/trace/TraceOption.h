#pragma once

#include <string>
#include <vector>

namespace nicfw {

// The window's trace file: "--trace FILE" or "--trace=FILE" among its
// arguments (taken out of them, so the folder argument stays alone), else
// the value of NICFW_TRACE. An empty path: no trace.
struct TraceRequest {
    std::string path;
    std::string error;   // a --trace without a file name
};

TraceRequest TakeTraceOption(std::vector<std::string>& arguments, const char* environmentValue);

} // namespace nicfw
