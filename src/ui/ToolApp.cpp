/*
 * Runs the start-up in order: trace option and file, main window and signal watcher, start folder,
 * then the platform and network checks, and only when all pass, the modal main window. A refusal
 * before that shows an ownerless message box and ends the start. The exit status comes from the
 * socket shutdown unless a signal closed the window.
 */
#include "ui/ToolApp.h"

#include "config/Startup.h"
#include "netif/NetworkInterface.h"
#include "trace/TraceFile.h"
#include "trace/TraceOption.h"
#include "ui/DialogTemplate.h"
#include "ui/Dialogs.h"
#include "ui/MainDialog.h"
#include "ui/SignalWatcher.h"
#include "ui/StartFolder.h"

#include <QMessageBox>
#include <QPalette>

#include <cstdlib>
#include <memory>

namespace nicfw {
namespace {

// Refusals have no owner: the main window does not exist yet.
class QtStartupReporter final : public StartupReporter {
public:
    void ShowMessageBox(std::string_view caption, std::string_view text) override
    {
        QMessageBox box(QMessageBox::NoIcon,
                        QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    void RunPlatformRefusal() override
    {
        PlatformRefusalDialog dialog;
        dialog.exec();
    }
};

} // namespace

void ApplyDialogColours(QApplication& application)
{
    // Active and inactive groups get grey backgrounds with black text; the disabled group gets
    // only the grey backgrounds, so disabled text keeps the palette's greyed colour.
    const QColor grey(192, 192, 192);
    const QColor black(0, 0, 0);
    QPalette palette = application.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, grey);
        palette.setColor(group, QPalette::Button, grey);
        palette.setColor(group, QPalette::WindowText, black);
        palette.setColor(group, QPalette::ButtonText, black);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, grey);
    palette.setColor(QPalette::Disabled, QPalette::Button, grey);
    application.setPalette(palette);
}

ToolApp::ToolApp(int& argc, char** argv, SocketLibrary& sockets, HostFacts& host)
    : QApplication(argc, argv), sockets_(sockets), host_(host), arguments_(argv + 1, argv + argc)
{
    setApplicationName(QStringLiteral("nicfw"));
    setWindowIcon(ToolIcon());
    ApplyDialogColours(*this);
}

bool ToolApp::StartApplication()
{
    QtStartupReporter reporter;
    // Opened before the start folder is entered: a relative name is the
    // caller's. Without a file to write the tool does not start.
    const TraceRequest traceRequest = TakeTraceOption(arguments_, std::getenv("NICFW_TRACE"));
    std::unique_ptr<TraceFile> trace;
    std::string traceError = traceRequest.error;
    if (traceError.empty() && !traceRequest.path.empty()) {
        // Create's reason is wrapped into the refusal, giving "Cannot write the trace "<path>":
        // <reason>. Exit this utility."
        trace = TraceFile::Create(traceRequest.path, traceError);
        if (!trace)
            traceError = "Cannot write the trace \"" + traceRequest.path + "\": " + traceError + ". Exit this utility.";
    }
    if (!traceError.empty()) {
        reporter.ShowMessageBox(kStartupCaption, traceError);
        return false;
    }
    MainDialogSeams seams;
    seams.trace = trace.get();
    // Created before any check, as the object that owns the run's state.
    MainDialog mainWindow(std::move(seams));
    // Built after mainWindow, which its callback uses, and destroyed before it; signals reach the
    // window during the checks and the modal run.
    const SignalWatcher endSignals([&mainWindow](int signal) { mainWindow.EndOnSignal(signal); });
    if (const std::string refusal = EnterStartFolder(arguments_); !refusal.empty()) {
        reporter.ShowMessageBox(kStartupCaption, refusal);
        return false;
    }
    StartupPlatform platform{sockets_, host_, reporter};
    if (PrepareApplication(platform, mainWindow.State().description)
        && PrepareNetworkInterface(reporter, InterfaceFromEnvironment(), mainWindow.State()))
        mainWindow.exec();
    // Read whether or not the checks passed; zero unless an end signal closed the window.
    signalStatus_ = mainWindow.SignalStatus();
    return false;
}

int ToolApp::ExitApplication()
{
    const int status = ShutDownApplication(sockets_);
    return signalStatus_ != 0 ? signalStatus_ : status;
}

} // namespace nicfw
