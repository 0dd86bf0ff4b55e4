#include "trace/TraceFileOpen.h"

#include "trace/TraceFile.h"

namespace nicfw {

std::unique_ptr<TraceSink> OpenTraceFile(const std::string& path, std::string& error)
{
    return TraceFile::Create(path, error);
}

} // namespace nicfw
