// Times single operations of the core for scripts/bench, inside the virtual
// LAN: one discovery, one ResetNic, one FTP upload. Each prints one JSON
// line with the operation's wall time, this process's CPU time over it and
// the process's peak resident memory, so the program's start-up is not part
// of the figure.
//   nicfw-bench discover HWTYPE
//   nicfw-bench reset ADDRESS
//   nicfw-bench upload ADDRESS FILE      (FILE: a bare name in the current directory)

#include "platform/Clock.h"
#include "platform/DialogHost.h"
#include "platform/EventPump.h"
#include "protocol/CardSettings.h"
#include "protocol/Discovery.h"
#include "protocol/ResetNic.h"
#include "transfer/Upload.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace nicfw;
using Steady = std::chrono::steady_clock;

double Ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Wall and CPU time of one stretch of work.
struct Span {
    Steady::time_point start = Steady::now();
    double cpuStart = CpuMs();
    double WallMs() const { return Ms(Steady::now() - start); }
    double CpuSpentMs() const { return CpuMs() - cpuStart; }
};

void Print(const char* operation, int result, const Span& span, const std::string& extra = {})
{
    std::printf("{\"operation\":\"%s\",\"result\":%d,\"wall_ms\":%.1f,\"cpu_ms\":%.1f,\"peak_rss_kb\":%ld%s}\n",
                operation, result, span.WallMs(), span.CpuSpentMs(), PeakRssKb(), extra.c_str());
}

// Confirms dialog 132 and notes when the data phase starts and ends.
class ConfirmingHost final : public DialogHost {
public:
    int RunMessageDialog(DialogId) override { return 1; }
    bool OpenProgressWindow(DialogId) override { return true; }
    void DestroyProgressWindow(DialogId) override {}
    void ShowMessageBox(std::string_view caption, std::string_view text) override
    {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
    void SetMainWindowEnabled(bool) override {}
    void ReportTransfer(std::int64_t sent, std::int64_t total) override
    {
        if (sent == 0)
            first = Steady::now();
        last = Steady::now();
        bytes = total;
    }

    Steady::time_point first;
    Steady::time_point last;
    std::int64_t bytes = 0;
};

int Discover(Services& services, const char* hardwareType)
{
    FirmwareDescription description{};
    description.hardwareTypeCount = 1;
    std::snprintf(description.hardwareTypes[0], sizeof description.hardwareTypes[0], "%s", hardwareType);
    auto replies = std::make_unique<ReplyStore>();
    CardTable table{};
    const Span span;
    const int count = DiscoverCards(services, description, *replies, table);
    Print("discover", count, span, ",\"cards\":" + std::to_string(count));
    return count > 0 ? 0 : 1;
}

int Reset(Services& services, const char* address)
{
    CardParameters saved;
    ClearCardParameters(saved);
    if (!ReadCardSettings(services, address, saved)) {
        std::fprintf(stderr, "nicfw-bench: no settings from %s\n", address);
        return 1;
    }
    const Span span;
    const int result = ResetNic(services, address, saved);
    Print("reset", result, span);
    return result == 1 ? 0 : 1;
}

int Upload(Services& services, const char* address, const char* file)
{
    ConfirmingHost host;
    FirmwareImage image;
    if (!ReadFirmwareImage(host, file, image))
        return 1;
    const Span span;
    const int result = UploadFirmware(services, host, address, image);
    const double dataMs = Ms(host.last - host.first);
    char extra[128];
    std::snprintf(extra, sizeof extra, ",\"bytes\":%lld,\"data_ms\":%.1f", static_cast<long long>(host.bytes),
                  dataMs);
    Print("upload", result, span, extra);
    return result == 1 ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: nicfw-bench discover HWTYPE | reset ADDRESS | upload ADDRESS FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    SystemClock clock;
    HeadlessPump pump;
    Services services{clock, pump};
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "discover" && argc == 3)
        return Discover(services, argv[2]);
    if (command == "reset" && argc == 3)
        return Reset(services, argv[2]);
    if (command == "upload" && argc == 4)
        return Upload(services, argv[2], argv[3]);
    return Usage();
}
