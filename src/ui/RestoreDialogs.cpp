/*
 * Builds the three Qt dialogs of a settings restore: a picker listing the readable backups with
 * their card, address, save time and firmware, a question that shows the changes before anything
 * is written, and a failure box that offers another try. All three share a title bar without a
 * close box, modality and the tool's icon. The picker hands back a path through ChosenPath only
 * after it accepts. That path comes from the current row's stored path or from the file chooser.
 * The other two dialogs answer only by accept or reject.
 */
#include "ui/RestoreDialogs.h"

#include "backup/BackupSummary.h"
#include "restore/RestorePlan.h"
#include "ui/DialogTemplate.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace nicfw {
namespace {

constexpr char kCaption[] = "Restore Settings";
// Wide enough for a backup's path and a change line without wrapping every few words.
constexpr int kQuestionWidthChars = 72;
// Like kQuestionWidthChars it is multiplied by the font's average character width, so at 7 pixels
// per character the failure box is at least 392 pixels wide.
constexpr int kFailureWidthChars = 56;

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// Plain text, so a path or card name containing markup characters shows exactly as stored; word
// wrap lets the label follow the dialog's minimum width.
QLabel* WrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A caption bar without a close box, as the tool's message dialogs have.
void MakeMessageWindow(QDialog& dialog)
{
    // CustomizeWindowHint with only WindowTitleHint leaves no close, minimize or maximize buttons,
    // so the dialog's own buttons and Escape are the only ways out.
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog.setWindowTitle(QString::fromLatin1(kCaption));
    dialog.setWindowIcon(ToolIcon());
    dialog.setModal(true);
}

} // namespace

BackupPickerDialog::BackupPickerDialog(const QString& folder, const std::vector<BackupListEntry>& entries,
                                       const std::string& selectedMac, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("backupPicker"));
    MakeMessageWindow(*this);
    auto* layout = new QVBoxLayout(this);
    // The rows are exactly what ReadableBackupsFor returns for selectedMac; when that is empty the
    // heading says so and only "Other file..." or Cancel remain useful.
    const std::vector<BackupListEntry> readable = ReadableBackupsFor(entries, selectedMac);
    layout->addWidget(WrappedLabel(readable.empty() ? tr("No backups in %1.").arg(folder)
                                                    : tr("Backups in %1, newest first:").arg(folder),
                                   this));

    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setAllColumnsShowFocus(true);
    list_->setHeaderLabels({tr("LAN Card Name"), tr("IP Address"), tr("MAC Address"), tr("Saved (UTC)"),
                            tr("Firmware"), tr("Saved for")});
    for (const BackupListEntry& entry : readable) {
        // entry.backup is dereferenced without a check, so every entry returned must carry its
        // loaded backup.
        const BackupSummary summary = SummarizeBackup(*entry.backup);
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, Text(summary.name));
        item->setText(1, Text(summary.ip));
        item->setText(2, Text(summary.mac));
        item->setText(3, Text(summary.savedAt));
        item->setText(4, Text(summary.firmwareVersion));
        // A backup saved just before a download names the version that download brought; any other
        // backup reads "backup".
        item->setText(5, summary.SavedBeforeADownload() ? tr("download of %1").arg(Text(summary.newVersion))
                                                        : tr("backup"));
        // The full path rides in column 0's user data and tooltip, and TakeCurrent reads it back
        // from there, so the choice never depends on the visible columns.
        item->setData(0, Qt::UserRole, QString::fromStdString(entry.path.string()));
        item->setToolTip(0, QString::fromStdString(entry.path.string()));
    }
    for (int column = 0; column < list_->columnCount(); ++column)
        list_->resizeColumnToContents(column);
    list_->setMinimumWidth(list_->header()->length() + 24);
    layout->addWidget(list_);

    auto* buttons = new QDialogButtonBox(this);
    restore_ = buttons->addButton(tr("Restore..."), QDialogButtonBox::AcceptRole);
    otherFile_ = buttons->addButton(tr("Other file..."), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    restore_->setDefault(true);
    // Stays disabled until a row becomes current; the currentItemChanged handler below enables it,
    // and the preselection at the end fires that handler too.
    restore_->setEnabled(false);

    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { restore_->setEnabled(current != nullptr); });
    // Activating a row (a double-click, or Enter, depending on the style) makes it current and
    // takes it at once, as Restore... would.
    connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        list_->setCurrentItem(item);
        TakeCurrent();
    });
    connect(restore_, &QPushButton::clicked, this, &BackupPickerDialog::TakeCurrent);
    connect(otherFile_, &QPushButton::clicked, this, &BackupPickerDialog::ChooseOtherFile);
    // The box's accepted signal is left unconnected: Restore... closes the dialog only through
    // TakeCurrent, which accepts only when a row is current.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The selected card's newest backup is the likely choice.
    if (!selectedMac.empty() && !readable.empty() && readable.front().backup->macText == selectedMac)
        list_->setCurrentItem(list_->topLevelItem(0));
}

void BackupPickerDialog::TakeCurrent()
{
    // With no current row nothing is chosen and the dialog stays open.
    const QTreeWidgetItem* current = list_->currentItem();
    if (current == nullptr)
        return;
    chosen_ = current->data(0, Qt::UserRole).toString();
    accept();
}

void BackupPickerDialog::ChooseOtherFile()
{
    // With no chooser set, or an empty answer from it, the picker stays open and chosen_ keeps its
    // previous value.
    const QString file = chooseFile_ ? chooseFile_() : QString();
    if (file.isEmpty())
        return;
    chosen_ = file;
    accept();
}

RestoreQuestionDialog::RestoreQuestionDialog(const QString& heading, const QStringList& changes, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("restoreQuestion"));
    MakeMessageWindow(*this);
    // Minimum width is 72 average characters of the dialog's font; at 7 pixels per character that
    // gives 504 pixels, room for a path or change line.
    setMinimumWidth(fontMetrics().averageCharWidth() * kQuestionWidthChars);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WrappedLabel(heading, this));
    auto* list = new QListWidget(this);
    list->setObjectName(QStringLiteral("changes"));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->addItems(changes);
    layout->addWidget(list);
    layout->addWidget(WrappedLabel(QString::fromLatin1(kRestoreQuestion), this));

    auto* buttons = new QDialogButtonBox(this);
    restore_ = buttons->addButton(tr("Restore"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    // Writing is never the answer that Enter gives by accident.
    restore_->setAutoDefault(false);
    // Cancel is the default and has the first focus, so Enter cancels; without autoDefault,
    // Restore cannot become the default even when it is focused.
    cancel_->setDefault(true);
    cancel_->setFocus();
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

RestoreFailedDialog::RestoreFailedDialog(const QString& text, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("restoreFailed"));
    MakeMessageWindow(*this);
    setMinimumWidth(fontMetrics().averageCharWidth() * kFailureWidthChars);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WrappedLabel(text, this));
    auto* buttons = new QDialogButtonBox(this);
    tryAgain_ = buttons->addButton(tr("Try Again"), QDialogButtonBox::AcceptRole);
    close_ = buttons->addButton(QDialogButtonBox::Close);
    // Here the retry is the default: Enter tries again, while Close or Escape rejects.
    tryAgain_->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

} // namespace nicfw
