/*
 * Takes the trace file path from a command-line argument list. It starts from the environment
 * value and lets each later --trace in the list override it, erasing the matched arguments so the
 * caller sees only the rest. A --trace without a name stops the scan with kMissing in `error`.
 */
#include "trace/TraceOption.h"

namespace nicfw {
namespace {

constexpr char kOption[] = "--trace";
constexpr char kOptionWithValue[] = "--trace=";
constexpr char kMissing[] = "--trace needs the name of the file to write. Exit this utility.";

} // namespace

TraceRequest TakeTraceOption(std::vector<std::string>& arguments, const char* environmentValue)
{
    TraceRequest request;
    if (environmentValue != nullptr)
        request.path = environmentValue;
    for (auto it = arguments.begin(); it != arguments.end();) {
        if (*it == kOption) {
            // The separate form fails when the flag is last or the next argument is empty; nothing
            // is erased then.
            if (it + 1 == arguments.end() || (it + 1)->empty()) {
                request.error = kMissing;
                return request;
            }
            request.path = *(it + 1);
            // Erases the flag and its value and returns the element after them, so the scan goes
            // on from there.
            it = arguments.erase(it, it + 2);
        } else if (it->rfind(kOptionWithValue, 0) == 0) {
            // sizeof minus 1 skips the 8 characters of "--trace=" without the terminating NUL.
            request.path = it->substr(sizeof kOptionWithValue - 1);
            if (request.path.empty()) {
                request.error = kMissing;
                return request;
            }
            it = arguments.erase(it);
        } else {
            ++it;
        }
    }
    return request;
}

} // namespace nicfw
