// The GUI's start-up as main() wires it: the application object itself, with
// the socket library and the host facts faked. One QApplication per process,
// so each case runs in a child process of its own and reports what it saw.
#include "ui/Dialogs.h"
#include "ui/MainDialog.h"
#include "ui/ToolApp.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace nicfw::test {
namespace {

// Stands in for the socket library. Startup ignores the requested version, always offers
// kSocketVersion11 and returns the result the case chose. Cleanup only counts its calls, so the
// test can demand exactly one.
class FakeSockets final : public SocketLibrary {
public:
    explicit FakeSockets(int startResult) : startResult_(startResult) {}
    int Startup(std::uint16_t, std::uint16_t& offered) override
    {
        offered = kSocketVersion11;
        return startResult_;
    }
    void Cleanup() override { ++cleanups; }
    int cleanups = 0;

private:
    int startResult_;
};

class FakeHost final : public HostFacts {
public:
    explicit FakeHost(bool nt) : nt_(nt) {}
    // Answers the Windows NT question with the fixed value of the case.
    bool IsWindowsNt() override { return nt_; }

private:
    bool nt_;
};

// Holds what the child reports through the pipe. When a report line is missing, the parent keeps
// the -1 counts and a true main-window flag, and each of these fails the test's checks.
struct Seen {
    std::string window;    // class of the modal window that came up first
    bool ownerless = false;
    std::string text;
    bool mainWindowShown = true;
    int cleanups = -1;
    int exitCode = -1;
};

// In the child: the tool's main() with fakes, the first modal window noted
// and closed with its OK button.
[[noreturn]] void RunTool(int socketStart, bool nt, int reportFd)
{
    // The offscreen platform lets the application object start without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    FakeSockets sockets(socketStart);
    FakeHost host(nt);
    int argc = 1;
    char name[] = "nicfw";
    char* argv[] = {name, nullptr};
    Seen seen;
    {
        // The inner scope destroys the application object before cleanups is read, so a Cleanup
        // made during destruction is counted too.
        ToolApp app(argc, argv, sockets, host);
        // A zero-delay single shot runs the first time events are processed. It notes whether any
        // MainDialog is visible and which modal window is up, then closes that window.
        QTimer::singleShot(0, &app, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            seen.mainWindowShown = false;
            for (QWidget* w : QApplication::topLevelWidgets())
                seen.mainWindowShown |= qobject_cast<MainDialog*>(w) != nullptr && w->isVisible();
            if (modal == nullptr)
                return;
            // Joins the class name, a space and the object name. A box without a name gives
            // "QMessageBox " with its trailing space, as the first case expects.
            seen.window = modal->metaObject()->className() + (" " + modal->objectName().toStdString());
            seen.ownerless = modal->parentWidget() == nullptr;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // Line breaks become | so the text stays on one line of the report.
                seen.text = box->text().replace(QLatin1Char('\n'), QLatin1Char('|')).toStdString();
                box->button(QMessageBox::Ok)->click();
            } else if (auto* dialog = qobject_cast<MessageDialog*>(modal)) {
                dialog->done(1);
            }
        });
        // Whatever else comes up is closed, so the child never hangs.
        QTimer closer;
        // Every 200 ms, any modal dialog still open is closed with 0.
        QObject::connect(&closer, &QTimer::timeout, [] {
            // Calling QDialog::done by its qualified name bypasses any override in a subclass.
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->QDialog::done(0);
        });
        closer.start(200);
        app.StartApplication();
        seen.exitCode = app.ExitApplication();
    }
    seen.cleanups = sockets.cleanups;
    // Builds six newline-ended lines in the order Start reads them back, with the flags written as
    // "1" or "0".
    const std::string report = seen.window + "\n" + std::to_string(seen.ownerless) + "\n" + seen.text + "\n"
        + std::to_string(seen.mainWindowShown) + "\n" + std::to_string(seen.cleanups) + "\n"
        + std::to_string(seen.exitCode) + "\n";
    const ssize_t written = write(reportFd, report.data(), report.size());
    // _exit skips the atexit handlers and static destructors inherited from the test process.
    // Status 1 marks a short write, which Start's status check catches.
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
}

// Runs one case in a forked child and parses its report.
Seen Start(int socketStart, bool nt)
{
    // A good nicfw.inf, so that only the faked platform can refuse.
    const auto folder = std::filesystem::temp_directory_path() / ("nicfw-toolapp-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Writes a nicfw.inf into a folder named by this process id.
    std::ofstream(folder / "nicfw.inf") << "NEWVER \"1.05\"\nFWFILE \"image.bin\"\nHWTYPE \"NIC-100\"\nOLDVER \"1.04\"\n";
    const auto previous = std::filesystem::current_path();
    // The child inherits this folder as its current directory. Afterwards the parent restores the
    // old one and removes the folder.
    std::filesystem::current_path(folder);

    int ends[2];
    Seen seen;
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe";
        return seen;
    }
    // Forking keeps each QApplication in a process of its own.
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        RunTool(socketStart, nt, ends[1]);
    }
    // The parent must close its write end, or read would never see end of file once the child
    // exits.
    close(ends[1]);
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the tool's process failed";

    // Reads the report back field by field, in the order RunTool wrote it.
    std::istringstream lines(report);
    std::string field;
    std::getline(lines, seen.window);
    std::getline(lines, field);
    seen.ownerless = field == "1";
    std::getline(lines, seen.text);
    std::getline(lines, field);
    // A missing line reads as shown, which fails the check.
    seen.mainWindowShown = field != "0";
    std::getline(lines, field);
    // An empty line becomes -1 rather than letting stoi throw.
    seen.cleanups = field.empty() ? -1 : std::stoi(field);
    std::getline(lines, field);
    seen.exitCode = field.empty() ? -1 : std::stoi(field);
    return seen;
}

TEST(ToolApp, ARefusalShowsAnOwnerlessMessageNoMainWindowAndCleansUpOnce)
{
    struct Case {
        const char* label;
        int socketStart;
        bool nt;
        const char* window;
        const char* text; // of a message box; empty for dialog 159
    };
    // The first case gives socket start-up the nonzero result 10091 on a non-NT host and expects a
    // message box. The second lets start-up return 0 but reports an NT host, and expects dialog159
    // with no box text.
    const Case cases[] = {
        {"socket library fails", 10091, false, "QMessageBox ",
         "Winsock.dll not responding.|Cannot execute firmware download utility."},
        {"Windows NT host", 0, true, "nicfw::MessageDialog dialog159", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Seen seen = Start(c.socketStart, c.nt);
        EXPECT_EQ(seen.window, c.window);
        EXPECT_TRUE(seen.ownerless);
        EXPECT_EQ(seen.text, c.text); // line breaks as |
        EXPECT_FALSE(seen.mainWindowShown);
        EXPECT_EQ(seen.cleanups, 1);
        EXPECT_EQ(seen.exitCode, 0);
    }
}

} // namespace
} // namespace nicfw::test
