/*
 * Declares the Qt side of the core's dialogs. Message dialogs run modally over the active window.
 * Progress windows stay open under their dialog id until they are destroyed. A single host-wait
 * dialog lives from the first wait report until a null one.
 */
#pragma once

#include "platform/DialogHost.h"

#include <map>
#include <memory>

class QWidget;

namespace nicfw {

class HostWaitDialog;
class ProgressDialog;

// The core's dialogs as Qt windows built from the templates.
class QtDialogHost final : public DialogHost {
public:
    explicit QtDialogHost(QWidget& mainWindow);
    ~QtDialogHost() override;

    int RunMessageDialog(DialogId id) override;
    bool OpenProgressWindow(DialogId id) override;
    void DestroyProgressWindow(DialogId id) override;
    void ShowMessageBox(std::string_view caption, std::string_view text) override;
    void SetMainWindowEnabled(bool enabled) override;
    void ReportTransfer(std::int64_t sent, std::int64_t total) override;
    void ReportHostWait(const HostWait* wait) override;
    bool HostWaitCancelled() override;

    // The open progress window `id`, or nullptr.
    ProgressDialog* ProgressWindowOf(DialogId id) const;

private:
    QWidget& mainWindow_;
    // One window per id: opening an id again replaces the window it held and destroys it.
    std::map<DialogId, std::unique_ptr<ProgressDialog>> progressWindows_;
    std::unique_ptr<HostWaitDialog> hostWait_;
};

} // namespace nicfw
