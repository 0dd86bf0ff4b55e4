#pragma once

#include "doctor/DoctorHost.h"

#include <QDialog>

#include <string>

class QListWidget;
class QPushButton;

namespace nicfw {

// "Diagnose...": the checks of `nicfw-cli doctor`, one line per check with
// its verdict and, when it did not pass, its fix. The checks start when the
// dialog is first shown, and each line appears as its check ends.
class DiagnoseDialog final : public QDialog {
    Q_OBJECT
public:
    // `interfaceName` as the window uses it ("": the routes decide).
    DiagnoseDialog(DoctorHost& host, std::string interfaceName, QWidget* parent = nullptr);

    QListWidget* List() const { return list_; }
    QPushButton* CloseButton() const { return close_; }
    // Whether every check has ended.
    bool Finished() const { return finished_; }

    void RunChecks();

signals:
    // Every check has ended; Close is enabled.
    void ChecksFinished();

protected:
    void showEvent(QShowEvent* event) override;
    // Not while the checks run: they wait inside this dialog's loop.
    void done(int result) override;

private:
    DoctorHost& host_;
    std::string interfaceName_;
    QListWidget* list_ = nullptr;
    QPushButton* close_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
};

} // namespace nicfw
