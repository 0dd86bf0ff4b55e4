// Stands in for Windows' route.exe and arp.exe under Wine, whose own do
// not change the host's tables: logs its command line as the tool gave it
// (one line to %NICFW_STANDIN_LOG%), then makes the same change in the
// lab's namespace by running Linux's ip, which Wine starts as a Unix
// program (%NICFW_STANDIN_DEV% names the interface). Only the lab test
// runs it, inside the lab's namespace.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring Variable(const wchar_t* name)
{
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

std::wstring ProgramName(std::wstring path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        path.erase(0, slash + 1);
    const std::size_t dot = path.rfind(L'.');
    if (dot != std::wstring::npos)
        path.erase(dot);
    for (wchar_t& c : path)
        c = static_cast<wchar_t>(towlower(c));
    return path;
}

std::wstring Colons(std::wstring mac)
{
    for (wchar_t& c : mac)
        c = c == L'-' ? L':' : c;
    return mac;
}

int Run(const std::wstring& line)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring command = line;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        std::fwprintf(stderr, L"stand-in: cannot start %ls: error %lu\n", line.c_str(), GetLastError());
        return 1;
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    // Wine does not pass a Unix program's exit status on (it reads 1
    // whatever ip did): the lab test checks the changes' effects instead,
    // a download that needs them and a host left as found.
    return 0;
}

} // namespace

int wmain()
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr || count < 1)
        return 1;
    std::vector<std::wstring> words(argv, argv + count);
    LocalFree(argv);
    words[0] = ProgramName(words[0]);

    std::wstring logged;
    for (const std::wstring& word : words)
        logged += (logged.empty() ? L"" : L" ") + word;
    const std::wstring log = Variable(L"NICFW_STANDIN_LOG");
    if (!log.empty()) {
        HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const std::wstring line = logged + L"\n";
            const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                                                 nullptr, nullptr);
            std::string bytes(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), bytes.data(), size, nullptr,
                                nullptr);
            DWORD written = 0;
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            CloseHandle(file);
        }
    }

    const std::wstring dev = Variable(L"NICFW_STANDIN_DEV");
    // The Unix program by its path on the Z: drive.
    const std::wstring ip = L"Z:\\usr\\sbin\\ip ";
    if (words[0] == L"route" && words.size() == 4 && words[1] == L"add")
        return Run(ip + L"route replace " + words[2] + L"/32 dev " + dev + L" src " + words[3]);
    if (words[0] == L"route" && words.size() == 3 && words[1] == L"delete")
        return Run(ip + L"route del " + words[2] + L"/32 dev " + dev);
    if (words[0] == L"arp" && words.size() == 4 && words[1] == L"-s")
        return Run(ip + L"neigh replace " + words[2] + L" lladdr " + Colons(words[3]) + L" dev " + dev
                   + L" nud permanent");
    if (words[0] == L"arp" && words.size() == 3 && words[1] == L"-d")
        return Run(ip + L"neigh del " + words[2] + L" dev " + dev);
    std::fwprintf(stderr, L"stand-in: not a command the tool gives: %ls\n", logged.c_str());
    return 1;
}
