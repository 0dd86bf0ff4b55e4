/*
 * Shows a modeless notice, a plain-text label and a Cancel button, while another run holds this
 * host's routes to the cards. Show can be called again and again with fresh holder details: it
 * rewrites the text each time but sizes and centres the window only when it first appears. Cancel
 * hides the window and sets a flag that the waiting run reads through Cancelled(); the dialog
 * never ends with a result.
 */
#include "ui/HostWaitDialog.h"

#include "ui/Dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace nicfw {

HostWaitDialog::HostWaitDialog(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Waiting for Another Run"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(this);
    // Plain text, so the holder's fields are never taken as rich-text markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setMinimumWidth(360);
    layout->addWidget(text_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &HostWaitDialog::reject);
    layout->addWidget(buttons);
}

QString HostWaitDialog::TextFor(const HostWait& wait)
{
    QString card;
    if (wait.address != "-")
        card = QStringLiteral(" for the card %1%2")
                   .arg(QString::fromStdString(wait.address),
                        wait.mac != "-" ? QStringLiteral(" ") + QString::fromStdString(wait.mac) : QString());
    return QStringLiteral("Another run (user %1, pid %2%3, since %4) holds this host's routes to the cards. "
                          "This download goes on when it ends; nothing has been sent to the card yet.")
        .arg(QString::fromStdString(wait.user), QString::fromStdString(wait.pid), card,
             QString::fromStdString(wait.since));
}

void HostWaitDialog::Show(const HostWait& wait)
{
    text_->setText(TextFor(wait));
    // Size and position are set only on first display, so later updates do not move a window the
    // user has moved.
    if (!isVisible()) {
        adjustSize();
        CentreOver(*this, parentWidget());
        show();
    }
    setEnabled(true);
    raise();
}

void HostWaitDialog::reject()
{
    // Hides instead of calling done, and cancelled_ is never set back to false.
    cancelled_ = true;
    hide();
}

} // namespace nicfw
