/*
 * Starts system programs as hidden children that the caller polls. Start resolves argv[0] to an
 * executable in the system folder and quotes argv into one command line. The child gets NUL as
 * standard input and output, and a temporary delete-on-close file as standard error, or NUL when
 * that file cannot be made. The WindowsChild it returns owns the process handle and the error file
 * through UniqueHandle. Its Poll never waits, and ErrorOutput reads back at most kMaxErrorOutput
 * bytes of the file.
 */
#include "platform/System.h"

#include "platform/Log.h"
#include "platform/WinText.h"

#include <windows.h>

#include <algorithm>

namespace nicfw {
namespace {

constexpr char kLog[] = "process";
constexpr DWORD kMaxErrorOutput = 2048;

// Closes a kernel handle on every return path.
class UniqueHandle {
public:
    UniqueHandle() = default;
    // INVALID_HANDLE_VALUE is kept as null so that operator bool also catches a failed
    // CreateFileW.
    explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ~UniqueHandle()
    {
        if (handle_ != nullptr)
            CloseHandle(handle_);
    }
    HANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_ = nullptr;
};

UniqueHandle OpenInheritable(const wchar_t* path, DWORD access, DWORD disposition, DWORD flags)
{
    // Inheritable, so that a child started with bInheritHandles TRUE can take it as a standard
    // handle.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return UniqueHandle(CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                    disposition, flags, nullptr));
}

// A file that the child writes its standard error into and that goes
// away with the last handle.
UniqueHandle ErrorFile()
{
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t path[MAX_PATH + 1] = {};
    // GetTempFileNameW with 0 creates an empty file under a unique name. CREATE_ALWAYS then
    // reopens it as delete-on-close, so it goes away when the last handle, the child's included,
    // is closed.
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"nfw", 0, path) == 0)
        return {};
    return OpenInheritable(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
}

class WindowsChild final : public ChildProcess {
public:
    WindowsChild(UniqueHandle process, UniqueHandle errors) : process_(std::move(process)), errors_(std::move(errors))
    {
    }

    ProcessStatus Poll() override
    {
        // A zero wait only samples the state: Running while the process is not signaled, Failed
        // when the wait or the exit-code query fails.
        const DWORD rc = WaitForSingleObject(process_.Get(), 0);
        if (rc == WAIT_TIMEOUT)
            return {ProcessStatus::Running};
        DWORD code = 0;
        if (rc != WAIT_OBJECT_0 || !GetExitCodeProcess(process_.Get(), &code))
            return {ProcessStatus::Failed};
        return {ProcessStatus::Ended, static_cast<int>(code)};
    }

    std::string ErrorOutput() override
    {
        if (!errors_)
            return {};
        std::string text(kMaxErrorOutput, '\0');
        // An OVERLAPPED with offset zero reads from the start of the file, not from the shared
        // file position that the child's writes moved.
        OVERLAPPED fromStart{};
        DWORD got = 0;
        if (!ReadFile(errors_.Get(), text.data(), kMaxErrorOutput, &got, &fromStart))
            return {};
        text.resize(got);
        return text;
    }

private:
    UniqueHandle process_;
    UniqueHandle errors_;
};

} // namespace

std::wstring QuoteArgument(const std::wstring& argument)
{
    // A non-empty word with no space, tab, newline, vertical tab or quote passes as it is; an
    // empty one becomes "".
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each one is doubled,
        // and the quote itself escaped.
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote, too.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring WindowsCommandLine(const CommandLine& argv)
{
    std::wstring line;
    for (const std::string& word : argv) {
        if (!line.empty())
            line += L' ';
        line += QuoteArgument(WideFromUtf8(word));
    }
    return line;
}

std::string ResolveProgram(const std::string& name)
{
    // A name with a slash, backslash or colon is taken as a path and used unchanged. Otherwise x
    // becomes the system folder's x.exe, and a result that is missing or a folder gives an empty
    // string.
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos)
        return name;
    // The system's own programs, by absolute path: never one that the
    // current folder or PATH offers under the same name.
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // GetSystemDirectoryW returns the size it needs when MAX_PATH is too small, hence the upper
    // check.
    if (length == 0 || length > MAX_PATH)
        return {};
    std::wstring path = std::wstring(folder, length) + L"\\" + WideFromUtf8(name);
    if (path.size() < 4 || _wcsicmp(path.c_str() + path.size() - 4, L".exe") != 0)
        path += L".exe";
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {};
    return Utf8FromWide(path);
}

std::string JoinCommandLine(const CommandLine& argv)
{
    return Utf8FromWide(WindowsCommandLine(argv));
}

std::unique_ptr<ChildProcess> WindowsProcessRunner::Start(const CommandLine& argv)
{
    if (argv.empty())
        return nullptr;
    const std::string program = ResolveProgram(argv[0]);
    if (program.empty()) {
        LogFailure(kLog, "%s: not found in the system folder", argv[0].c_str());
        return nullptr;
    }
    // Both are opened before the NUL check. A failed ErrorFile only sends standard error to NUL as
    // well.
    UniqueHandle nul = OpenInheritable(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
    UniqueHandle errors = ErrorFile();
    if (!nul) {
        LogFailure(kLog, "NUL: %s", WindowsErrorText(GetLastError()).c_str());
        return nullptr;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nul.Get();
    startup.hStdOutput = nul.Get();
    startup.hStdError = errors ? errors.Get() : nul.Get();
    const std::wstring application = WideFromUtf8(program);
    // CreateProcessW may write into the command line.
    std::wstring line = WindowsCommandLine(argv);
    PROCESS_INFORMATION started{};
    // The application name is passed apart from the line, so argv[0] is not searched for. Handle
    // inheritance lets the child take the standard handles.
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &started)) {
        LogFailure(kLog, "CreateProcessW %s: %s", program.c_str(), WindowsErrorText(GetLastError()).c_str());
        return nullptr;
    }
    // Only the process handle is kept; the thread handle is closed at once.
    CloseHandle(started.hThread);
    return std::make_unique<WindowsChild>(UniqueHandle(started.hProcess), std::move(errors));
}

} // namespace nicfw
