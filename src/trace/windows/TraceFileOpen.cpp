#include "trace/TraceFileOpen.h"

namespace nicfw {

std::unique_ptr<TraceSink> OpenTraceFile(const std::string&, std::string& error)
{
    error = "the Windows build of nicfw-cli writes no traces; record one with the Linux build";
    return nullptr;
}

} // namespace nicfw
