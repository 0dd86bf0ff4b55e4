#pragma once

#include "backup/SettingsBackup.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace nicfw {

// "Restore Settings...": the backups of the folder as a list that names the
// cards, newest first, those of the card selected in the main window ahead
// of the others. "Other file..." asks for a file elsewhere.
class BackupPickerDialog final : public QDialog {
    Q_OBJECT
public:
    // `entries` as ListBackups gives them; `selectedMac` empty when no card is selected.
    BackupPickerDialog(const QString& folder, const std::vector<BackupListEntry>& entries,
                       const std::string& selectedMac, QWidget* parent = nullptr);

    // Where "Other file..." gets its file (a file dialog; tests script it).
    void SetFileChooser(std::function<QString()> chooser) { chooseFile_ = std::move(chooser); }
    // The file picked, once the dialog has been accepted.
    const QString& ChosenPath() const { return chosen_; }

    QTreeWidget* List() const { return list_; }
    QPushButton* RestoreButton() const { return restore_; }
    QPushButton* OtherFileButton() const { return otherFile_; }

private:
    void TakeCurrent();
    void ChooseOtherFile();

    QTreeWidget* list_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* otherFile_ = nullptr;
    std::function<QString()> chooseFile_;
    QString chosen_;
};

// Before a restore writes anything: the settings it will change, old and
// new, as nicfw-cli restore lists them, and "Restore" or "Cancel".
class RestoreQuestionDialog final : public QDialog {
    Q_OBJECT
public:
    RestoreQuestionDialog(const QString& heading, const QStringList& changes, QWidget* parent = nullptr);

    QPushButton* RestoreButton() const { return restore_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    QPushButton* restore_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// After a restore that failed: the card as its backup names it, where it
// answers now, and "Try Again" (accepted) or "Close".
class RestoreFailedDialog final : public QDialog {
    Q_OBJECT
public:
    explicit RestoreFailedDialog(const QString& text, QWidget* parent = nullptr);

    QPushButton* TryAgainButton() const { return tryAgain_; }
    QPushButton* CloseButton() const { return close_; }

private:
    QPushButton* tryAgain_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace nicfw
