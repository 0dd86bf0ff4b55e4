/*
 * Builds the tool's dialogs from numbered templates and gives each kind its behaviour.
 * TemplateDialog builds the controls from a template and keeps them by id. MessageDialog turns
 * buttons 1 and 2 and Escape into the results 1 and 2, and opens at its owner's top-left corner.
 * ProgressDialog is a modeless, caption-less window that ignores close requests, draws its own
 * frame, and shows either a permille bar or a busy block. CentreOver places windows over their
 * owner within the screen, and the two factories map a DialogId to its subclass, or to nullptr.
 */
#include "ui/Dialogs.h"

#include "platform/Log.h"
#include "ui/BusyBar.h"
#include "ui/DialogTemplate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <qdrawutil.h>

#include <algorithm>

namespace nicfw {
namespace {

// Control ids looked up in the template's id map, and the number of the settings-saved template.
constexpr int kDetailButton = 1038;
constexpr int kSettingsSavedDialog = 160;
constexpr int kCurrentVersionField = 1017;
constexpr int kNewVersionField = 1018;

// Returns the numbered template, or after logging a shared empty one, so a missing template still
// yields a dialog; that dialog has no controls, and every Control lookup on it gives nullptr.
const DialogTemplate& TemplateOrEmpty(int number)
{
    static const DialogTemplate empty;
    const DialogTemplate* found = FindDialogTemplate(number);
    if (found == nullptr) {
        LogFailure("ui", "no dialog template %d", number);
        return empty;
    }
    return *found;
}

QPoint ClientTopLeft(const QWidget* owner)
{
    // Without an owner the position is the screen origin (0, 0).
    return owner ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
}

} // namespace

TemplateDialog::TemplateDialog(int number, QWidget* parent) : QDialog(parent), number_(number)
{
    // Names the window after its template, e.g. number 160 gives "dialog160".
    setObjectName(QStringLiteral("dialog%1").arg(number));
    // The controls are collected once here; Control only searches this map afterwards.
    controls_ = BuildDialog(*this, TemplateOrEmpty(number));
}

QWidget* TemplateDialog::Control(int id) const
{
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

MessageDialog::MessageDialog(int number, QWidget* parent) : TemplateDialog(number, parent)
{
    // A caption bar without a system menu, so without a close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    // Only ids 1 and 2 are wired, each ending the modal loop with its own id, so exec() returns 1
    // or 2; a template without one of them skips it.
    for (const int id : {1, 2}) {
        if (auto* button = qobject_cast<QPushButton*>(Control(id)))
            connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
    }
}

void MessageDialog::setVisible(bool visible)
{
    // Moved only on the change from hidden to shown, to the owner's client-area corner rather than
    // its frame corner.
    if (visible && !isVisible())
        move(ClientTopLeft(parentWidget()));
    QDialog::setVisible(visible);
}

void MessageDialog::reject()
{
    // Escape and every other reject path end with 2, the same as button 2, even when the template
    // has no button 2.
    done(2);
}

ProgressDialog::ProgressDialog(int number, QWidget* owner) : TemplateDialog(number, owner)
{
    // No caption bar, but the modal frame of the template. Window managers
    // differ in what they draw for a caption-less window (a title bar, a
    // border, or nothing; under Wayland often nothing), so the window draws
    // the frame itself, at its edge.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(false);
    // The template's first progress bar; without one the dialog shows only text and SetProgress
    // does nothing.
    auto* bar = findChild<QProgressBar*>();
    if (bar == nullptr)
        return;
    // The transfer's bar starts at nothing sent.
    if (number == static_cast<int>(DialogId::Downloading)) {
        // The range 0..1000 matches the permille that SetProgress writes.
        bar->setRange(0, 1000);
        bar->setValue(0);
        return;
    }
    // The others wait without an amount to show: a busy block in the bar's place.
    auto* busy = new BusyBar(this);
    busy->setGeometry(bar->geometry());
    busy->setObjectName(bar->objectName());
    delete bar;
}

void ProgressDialog::setVisible(bool visible)
{
    // Centred before showing by the client size, then again after showing by the frame size, since
    // only a shown window has a known frame geometry.
    const bool opening = visible && !isVisible();
    if (opening)
        CentreOver(*this, parentWidget());
    QDialog::setVisible(visible);
    // Once shown the frame is known; a window with one is centred again with it.
    if (opening)
        CentreOver(*this, parentWidget());
}

void ProgressDialog::SetProgress(std::int64_t sent, std::int64_t total)
{
    auto* bar = findChild<QProgressBar*>();
    // A total of zero or less leaves nothing to divide by, so the bar keeps its value.
    if (bar == nullptr || total <= 0)
        return;
    // Permille keeps files beyond 2 GiB within the bar's int range.
    bar->setRange(0, 1000);
    // sent is clamped to 0..total first, so the value stays within 0..1000; e.g. 3,000,000,000
    // sent of 6,000,000,000 gives 3,000,000,000,000 / 6,000,000,000 = 500, half the bar.
    bar->setValue(static_cast<int>(std::clamp<std::int64_t>(sent, 0, total) * 1000 / total));
}

void ProgressDialog::closeEvent(QCloseEvent* event)
{
    // Close requests from the window manager are refused, so the window stays until its caller
    // hides it.
    event->ignore();
}

void ProgressDialog::paintEvent(QPaintEvent* event)
{
    // Base painting comes first so the frame lies over anything else drawn.
    TemplateDialog::paintEvent(event);
    QPainter painter(this);
    // A raised double edge, light above and left, dark below and right.
    qDrawWinPanel(&painter, rect(), palette(), false);
    // The 2-pixel panel plus a 1-pixel shade line inset by 2 pixels make the 3-pixel edge that
    // kFrameWidth reserves.
    qDrawShadeRect(&painter, rect().adjusted(2, 2, -2, -2), palette(), false, 1, 0);
}

void CentreOver(QWidget& window, const QWidget* owner)
{
    // The screen comes from the owner, then the window, then the primary screen; with none,
    // screenRect is null and no clamping is done.
    QScreen* screen = owner ? owner->screen() : window.screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect();
    // Without an owner the window is centred on the whole screen.
    const QRect ownerRect = owner ? owner->frameGeometry() : screenRect;
    // Before the first show the frame is not known yet; a progress window has none.
    const QSize size = window.isVisible() ? window.frameGeometry().size() : window.size();
    // Example: an owner at x = 1800 and 300 wide, with a window 400 wide, gives 1800 + (300 - 400)
    // / 2 = 1750.
    QPoint topLeft = ownerRect.topLeft()
        + QPoint((ownerRect.width() - size.width()) / 2, (ownerRect.height() - size.height()) / 2);
    if (!screenRect.isNull()) {
        // QRect's right() is one less than the edge, hence the +1; on a 1920-wide screen from 0
        // the 1750 above becomes 1920 - 400 = 1520. The max comes last, so a window larger than
        // the screen is held at its left or top edge.
        topLeft.setX(std::max(screenRect.left(), std::min(topLeft.x(), screenRect.right() + 1 - size.width())));
        topLeft.setY(std::max(screenRect.top(), std::min(topLeft.y(), screenRect.bottom() + 1 - size.height())));
    }
    window.move(topLeft);
}

CannotDownloadDialog::CannotDownloadDialog(QWidget* parent) : MessageDialog(141, parent)
{
    // Each click opens a fresh modal detail dialog over this one.
    if (auto* detail = qobject_cast<QPushButton*>(Control(kDetailButton)))
        connect(detail, &QPushButton::clicked, this, &CannotDownloadDialog::ShowDetail);
}

void CannotDownloadDialog::ShowDetail()
{
    // A new dialog 155 on each click, destroyed when exec returns.
    DetailDialog detail(this);
    detail.exec();
}

FirmwareVersionDialog::FirmwareVersionDialog(const QString& currentVersion, const QString& newVersion,
                                             QWidget* parent)
    : MessageDialog(129, parent)
{
    // Both fields are filled the same way; a field missing from the template is skipped.
    for (const auto& [id, text] : {std::pair{kCurrentVersionField, currentVersion}, std::pair{kNewVersionField, newVersion}}) {
        auto* field = qobject_cast<QLineEdit*>(Control(id));
        if (field == nullptr)
            continue;
        // The limit is for typing; a longer NEWVER is still shown whole.
        field->setMaxLength(std::max<int>(field->maxLength(), text.size()));
        field->setText(text);
        field->setReadOnly(true);
        // Read-only and disabled, so the versions can be neither edited nor focused.
        field->setEnabled(false);
    }
}

AboutDialog::AboutDialog(QWidget* parent) : TemplateDialog(100, parent)
{
    // Unlike MessageDialog, it keeps a system menu and close box; closing it rejects with the
    // ordinary QDialog result.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Only button 1 is wired, to accept; Escape rejects as in any QDialog.
    if (auto* ok = qobject_cast<QPushButton*>(Control(1)))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void AboutDialog::setVisible(bool visible)
{
    // The same two-step centring as ProgressDialog: once by the client size, once by the frame.
    const bool opening = visible && !isVisible();
    if (opening)
        CentreOver(*this, parentWidget());
    QDialog::setVisible(visible);
    if (opening)
        CentreOver(*this, parentWidget());
}

std::unique_ptr<MessageDialog> CreateMessageDialog(DialogId id, QWidget* parent)
{
    // Ids without a case here, the progress ids among them, give nullptr, which callers must
    // check; CannotDownload gets its subclass so that its Detail button is wired.
    switch (id) {
    case DialogId::ConfirmDownload: return std::make_unique<ConfirmDownloadDialog>(parent);
    case DialogId::ParameterError: return std::make_unique<ParameterErrorDialog>(parent);
    case DialogId::RestoreComplete: return std::make_unique<RestoreCompleteDialog>(parent);
    case DialogId::DownloadFailed: return std::make_unique<DownloadFailedDialog>(parent);
    case DialogId::CannotDownload: return std::make_unique<CannotDownloadDialog>(parent);
    case DialogId::PowerCycleNotice: return std::make_unique<PowerCycleNoticeDialog>(parent);
    case DialogId::DownloadStopped: return std::make_unique<DownloadStoppedDialog>(parent);
    case DialogId::PowerCycleQuestion: return std::make_unique<PowerCycleQuestionDialog>(parent);
    case DialogId::WaitMore: return std::make_unique<WaitMoreDialog>(parent);
    case DialogId::Detail: return std::make_unique<DetailDialog>(parent);
    case DialogId::ResponseError: return std::make_unique<ResponseErrorDialog>(parent);
    case DialogId::CommandFailure: return std::make_unique<CommandFailureDialog>(parent);
    default: return nullptr;
    }
}

std::unique_ptr<ProgressDialog> CreateProgressDialog(DialogId id, QWidget* owner)
{
    // Only progress ids have cases here; of them only DownloadingDialog keeps its bar.
    switch (id) {
    case DialogId::DownloadComplete: return std::make_unique<DownloadCompleteDialog>(owner);
    case DialogId::Downloading: return std::make_unique<DownloadingDialog>(owner);
    case DialogId::GettingInformation: return std::make_unique<GettingInformationDialog>(owner);
    case DialogId::PowerCycleWait: return std::make_unique<PowerCycleWaitDialog>(owner);
    case DialogId::RestartWait: return std::make_unique<RestartWaitDialog>(owner);
    case DialogId::Restoring: return std::make_unique<RestoringDialog>(owner);
    default: return nullptr;
    }
}

SettingsSavedDialog::SettingsSavedDialog(const QString& backupPath, QWidget* parent)
    : MessageDialog(kSettingsSavedDialog, parent)
{
    // Fills the lowest-numbered %n placeholder of each label with the backup path; Qt leaves a
    // label without a placeholder unchanged.
    for (QLabel* label : findChildren<QLabel*>())
        label->setText(label->text().arg(backupPath));
}

} // namespace nicfw
