#pragma once

#include "platform/DialogHost.h"

#include <QDialog>

#include <map>
#include <memory>

class QProgressBar;
class QPushButton;

namespace nicfw {

// A dialog built from numbered template `number` of the resources.
class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    TemplateDialog(int number, QWidget* parent);
    int Number() const { return number_; }
    // The control with `id`, or nullptr.
    QWidget* Control(int id) const;

private:
    int number_;
    std::map<int, QWidget*> controls_;
};

// Modal, with a caption bar but no close box, at the top-left corner of its
// owner's client area. Button 1 ends it with 1, button 2 with 2; Escape gives
// 2 even where there is no button 2.
class MessageDialog : public TemplateDialog {
    Q_OBJECT
public:
    MessageDialog(int number, QWidget* parent);
    void setVisible(bool visible) override;
    void reject() override;
};

// Modeless, without caption or buttons, centred over its owner and kept
// within the screen. Only its caller closes it.
class ProgressDialog : public TemplateDialog {
    Q_OBJECT
public:
    ProgressDialog(int number, QWidget* owner);
    void setVisible(bool visible) override;
    void reject() override {}
    // Dialog 133 only: the bar below the text.
    void SetProgress(std::int64_t sent, std::int64_t total);
    // Width of the dialog frame that the window draws at its edge, in pixels;
    // the template's controls keep clear of it.
    static constexpr int kFrameWidth = 3;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// Puts `window` with its centre on the centre of `owner` (of the screen
// without an owner), then moves it into the screen where it sticks out.
void CentreOver(QWidget& window, const QWidget* owner);

#define NICFW_MESSAGE_DIALOG(Class, number)                                             \
    class Class : public MessageDialog {                                               \
    public:                                                                            \
        explicit Class(QWidget* parent = nullptr) : MessageDialog(number, parent) {}   \
    }

#define NICFW_PROGRESS_DIALOG(Class, number)                                            \
    class Class : public ProgressDialog {                                              \
    public:                                                                            \
        explicit Class(QWidget* owner = nullptr) : ProgressDialog(number, owner) {}    \
    }

// The windows of a download.
NICFW_PROGRESS_DIALOG(DownloadCompleteDialog, 1);
NICFW_MESSAGE_DIALOG(ConfirmDownloadDialog, 132);
NICFW_PROGRESS_DIALOG(DownloadingDialog, 133);
NICFW_PROGRESS_DIALOG(GettingInformationDialog, 134);
NICFW_MESSAGE_DIALOG(ParameterErrorDialog, 138);
NICFW_MESSAGE_DIALOG(RestoreCompleteDialog, 139);
NICFW_MESSAGE_DIALOG(DownloadFailedDialog, 140);
NICFW_PROGRESS_DIALOG(PowerCycleWaitDialog, 143);
NICFW_MESSAGE_DIALOG(PowerCycleNoticeDialog, 144);
NICFW_MESSAGE_DIALOG(DownloadStoppedDialog, 145);
NICFW_MESSAGE_DIALOG(PowerCycleQuestionDialog, 147);
NICFW_MESSAGE_DIALOG(WaitMoreDialog, 148);
NICFW_PROGRESS_DIALOG(RestartWaitDialog, 149);
NICFW_PROGRESS_DIALOG(RestoringDialog, 150);
NICFW_MESSAGE_DIALOG(DetailDialog, 155);
NICFW_MESSAGE_DIALOG(ResponseErrorDialog, 156);
NICFW_MESSAGE_DIALOG(CommandFailureDialog, 158);

// Dialog 141: its "Detail" button shows dialog 155 over it, as often as asked.
class CannotDownloadDialog : public MessageDialog {
    Q_OBJECT
public:
    explicit CannotDownloadDialog(QWidget* parent = nullptr);
    void ShowDetail();
};

// Dialog 160, after a download that stored the image but left the card's
// settings unconfirmed: names the backup file; "Restore Now" ends it with 1,
// "Later" (and Escape) with 2.
class SettingsSavedDialog : public MessageDialog {
    Q_OBJECT
public:
    explicit SettingsSavedDialog(const QString& backupPath, QWidget* parent = nullptr);
};

// Dialog 159: the refusal of a Windows NT host.
NICFW_MESSAGE_DIALOG(PlatformRefusalDialog, 159);

// The main window's own dialogs.
// Dialog 129: the card's and the image's firmware versions, read-only.
class FirmwareVersionDialog : public MessageDialog {
    Q_OBJECT
public:
    FirmwareVersionDialog(const QString& currentVersion, const QString& newVersion, QWidget* parent = nullptr);
};

NICFW_MESSAGE_DIALOG(VersionInformationDialog, 154);

// Dialog 100, the About box: centred over its owner.
class AboutDialog : public TemplateDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    void setVisible(bool visible) override;
};

#undef NICFW_MESSAGE_DIALOG
#undef NICFW_PROGRESS_DIALOG

std::unique_ptr<MessageDialog> CreateMessageDialog(DialogId id, QWidget* parent);
std::unique_ptr<ProgressDialog> CreateProgressDialog(DialogId id, QWidget* owner);

} // namespace nicfw
