/*
 * A dialog that runs the host checks and lists one line per finding, each item carrying its
 * verdict name under Qt::UserRole. Showing the dialog schedules RunChecks once. The checks pump
 * the event loop between findings, so done() refuses to close the dialog until they end. When they
 * end, Close is enabled and ChecksFinished is emitted.
 */
#include "ui/DiagnoseDialog.h"

#include "doctor/Doctor.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace nicfw {

DiagnoseDialog::DiagnoseDialog(DoctorHost& host, std::string interfaceName, QWidget* parent)
    : QDialog(parent), host_(host), interfaceName_(std::move(interfaceName))
{
    setWindowTitle(tr("Diagnose"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("What on this host would stop a download, and how to fix it:"), this));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("findings"));
    list_->setWordWrap(true);
    list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    list_->setMinimumSize(640, 240);
    layout->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    close_ = new QPushButton(tr("Close"), this);
    close_->setEnabled(false);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
}

void DiagnoseDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Deferred through a zero timer so the window is painted before the checks block the thread.
    if (!started_)
        QTimer::singleShot(0, this, &DiagnoseDialog::RunChecks);
}

void DiagnoseDialog::RunChecks()
{
    // Guards a second call, whether from the timer or from a direct caller.
    if (started_)
        return;
    started_ = true;
    RunDoctor(host_, interfaceName_, [this](const Finding& finding) {
        auto* item = new QListWidgetItem(QString::fromStdString(FindingLine(finding)), list_);
        item->setData(Qt::UserRole, QString::fromLatin1(VerdictName(finding.verdict)));
        // A line shows as soon as its check ends; the discovery that follows waits a second.
        QCoreApplication::processEvents();
    });
    finished_ = true;
    close_->setEnabled(true);
    close_->setDefault(true);
    close_->setFocus();
    emit ChecksFinished();
}

void DiagnoseDialog::done(int result)
{
    // Only a run that has started and not yet ended blocks closing; before the checks start, the
    // dialog closes normally.
    if (started_ && !finished_)
        return;
    QDialog::done(result);
}

} // namespace nicfw
