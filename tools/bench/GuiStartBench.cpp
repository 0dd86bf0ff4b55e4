// The GUI's start for scripts/bench: the same program as nicfw (ToolApp,
// start-up checks, main window with its first discovery), plus a watcher
// that notes when the main window is shown and first painted, prints one
// JSON line and closes the window, so the program ends by itself.
// Times are counted from the process's start (/proc/self/stat, 10 ms
// resolution) and from main(); memory is this process's resident set.
// The first discovery waits until the next whole second of the wall clock,
// and it is the first to dispatch UI events: a zero timer started before
// the application notes when it began, so the window's share of the start
// can be told from the start-up's own cost.

#include "platform/HostFacts.h"
#include "platform/SocketLibrary.h"
#include "ui/MainDialog.h"
#include "ui/ToolApp.h"

#include <QEvent>
#include <QListWidget>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Steady = std::chrono::steady_clock;

// Milliseconds since this process was started by the kernel.
double ProcessAgeMs()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces: field 22 is starttime.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double startMs = std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6 - startMs;
}

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 + usage.ru_stime.tv_sec * 1000.0
        + usage.ru_stime.tv_usec / 1000.0;
}

std::int64_t WallMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

class ShownWatcher final : public QObject {
public:
    explicit ShownWatcher(Steady::time_point mainEntered) : mainEntered_(mainEntered) {}

    // The first dispatch of UI events, inside the first discovery's wait.
    void FirstDispatch()
    {
        firstDispatchAgeMs_ = ProcessAgeMs();
        const std::int64_t wall = WallMs();
        windowMs_ = static_cast<double>((wall / 1000 + 1) * 1000 - wall);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* window = qobject_cast<nicfw::MainDialog*>(object);
        if (window == nullptr || done_)
            return false;
        if (event->type() == QEvent::Show && shownMs_ < 0) {
            shownMs_ = SinceMain();
            // Offscreen platforms may never paint: give up waiting after 2 s.
            QTimer::singleShot(2000, window, [this, window] { Report(window, false); });
        } else if (event->type() == QEvent::Paint && shownMs_ >= 0) {
            // After this paint is done.
            QTimer::singleShot(0, window, [this, window] { Report(window, true); });
        }
        return false;
    }

private:
    double SinceMain() const { return std::chrono::duration<double, std::milli>(Steady::now() - mainEntered_).count(); }

    void Report(nicfw::MainDialog* window, bool painted)
    {
        if (done_)
            return;
        done_ = true;
        const double readyMs = SinceMain();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("{\"operation\":\"gui_start\",\"rows\":%d,\"painted\":%s,\"process_age_ms\":%.0f,"
                    "\"first_dispatch_age_ms\":%.0f,\"window_ms\":%.0f,"
                    "\"main_to_shown_ms\":%.1f,\"main_to_ready_ms\":%.1f,\"cpu_ms\":%.1f,"
                    "\"rss_kb\":%ld,\"peak_rss_kb\":%ld}\n",
                    window->CardList() ? window->CardList()->count() : -1, painted ? "true" : "false",
                    ProcessAgeMs(), firstDispatchAgeMs_, windowMs_, shownMs_, readyMs, CpuMs(), ResidentKb(),
                    usage.ru_maxrss);
        std::fflush(stdout);
        window->accept();
    }

    Steady::time_point mainEntered_;
    double shownMs_ = -1;
    double firstDispatchAgeMs_ = -1;
    double windowMs_ = 0;
    bool done_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    const Steady::time_point mainEntered = Steady::now();
    nicfw::PosixSocketLibrary sockets;
    nicfw::LinuxHostFacts host;
    nicfw::ToolApp app(argc, argv, sockets, host);
    ShownWatcher watcher(mainEntered);
    app.installEventFilter(&watcher);
    QTimer::singleShot(0, &app, [&watcher] { watcher.FirstDispatch(); });
    app.StartApplication();
    return app.ExitApplication();
}
