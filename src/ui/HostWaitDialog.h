#pragma once

#include "platform/DialogHost.h"

#include <QDialog>

class QLabel;

namespace nicfw {

// Shown while another run holds this host's routes to the cards: who holds
// them, since when, and Cancel, which gives this run up before it touches
// its card. Modeless: the run keeps pumping events while it waits.
class HostWaitDialog final : public QDialog {
    Q_OBJECT
public:
    explicit HostWaitDialog(QWidget* owner);
    void Show(const HostWait& wait);
    bool Cancelled() const { return cancelled_; }

    // The text for a holder, as the dialog shows it.
    static QString TextFor(const HostWait& wait);

protected:
    void reject() override;

private:
    QLabel* text_ = nullptr;
    bool cancelled_ = false;
};

} // namespace nicfw
