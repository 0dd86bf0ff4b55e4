#include "ui/QtDialogHost.h"

#include "platform/Log.h"
#include "ui/Dialogs.h"
#include "ui/HostWaitDialog.h"

#include <QApplication>
#include <QMessageBox>

namespace nicfw {

QtDialogHost::QtDialogHost(QWidget& mainWindow) : mainWindow_(mainWindow) {}

QtDialogHost::~QtDialogHost() = default;

int QtDialogHost::RunMessageDialog(DialogId id)
{
    // Owned by the most recently active popup: the main window unless
    // another dialog is up.
    QWidget* owner = QApplication::activeModalWidget();
    if (owner == nullptr)
        owner = &mainWindow_;
    const std::unique_ptr<MessageDialog> dialog = CreateMessageDialog(id, owner);
    if (!dialog) {
        LogFailure("ui", "no message dialog %d", static_cast<int>(id));
        return 2;
    }
    // The workflow may have disabled the main window; its dialog still takes input.
    dialog->setEnabled(true);
    return dialog->exec();
}

bool QtDialogHost::OpenProgressWindow(DialogId id)
{
    std::unique_ptr<ProgressDialog> window = CreateProgressDialog(id, &mainWindow_);
    if (!window) {
        LogFailure("ui", "no progress window %d", static_cast<int>(id));
        return false;
    }
    window->setEnabled(true);
    window->show();
    // Paint it now: the step it stands for may not pump for a while.
    window->repaint();
    progressWindows_[id] = std::move(window);
    return true;
}

void QtDialogHost::DestroyProgressWindow(DialogId id)
{
    progressWindows_.erase(id);
}

ProgressDialog* QtDialogHost::ProgressWindowOf(DialogId id) const
{
    const auto found = progressWindows_.find(id);
    return found == progressWindows_.end() ? nullptr : found->second.get();
}

void QtDialogHost::ShowMessageBox(std::string_view caption, std::string_view text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok,
                    &mainWindow_);
    box.setTextFormat(Qt::PlainText);
    box.setEnabled(true);
    box.exec();
}

void QtDialogHost::SetMainWindowEnabled(bool enabled)
{
    mainWindow_.setEnabled(enabled);
    // Qt hands the state down to owned windows too; a progress window keeps
    // its look whatever its owner's state.
    for (const auto& [id, window] : progressWindows_)
        window->setEnabled(true);
}

void QtDialogHost::ReportTransfer(std::int64_t sent, std::int64_t total)
{
    if (ProgressDialog* window = ProgressWindowOf(DialogId::Downloading))
        window->SetProgress(sent, total);
}

void QtDialogHost::ReportHostWait(const HostWait* wait)
{
    if (wait == nullptr) {
        hostWait_.reset();
        return;
    }
    if (!hostWait_)
        hostWait_ = std::make_unique<HostWaitDialog>(&mainWindow_);
    hostWait_->Show(*wait);
}

bool QtDialogHost::HostWaitCancelled()
{
    return hostWait_ && hostWait_->Cancelled();
}

} // namespace nicfw
