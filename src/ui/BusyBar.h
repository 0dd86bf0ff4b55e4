#pragma once

#include <QProgressBar>
#include <QTimer>

namespace nicfw {

// The busy indicator of the long waits: a block of the style's own bar
// colour that moves back and forth along the groove, so nothing on it reads
// as an amount done. It steps on its own timer a few times a second: the
// style's busy animation repaints at the screen's rate, more processor time
// than a whole download may take. The block and its steps are the same size
// in every window of the same font.
class BusyBar final : public QProgressBar {
    Q_OBJECT
public:
    explicit BusyBar(QWidget* parent);

    // The block's place, in the bar's own coordinates.
    QRect Block() const;
    // One step along, turning at either end.
    void Step();

    static constexpr int kStepMs = 100;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect Track() const;
    int BlockWidth() const;
    int StepWidth() const;

    int offset_ = 0;
    int direction_ = 1;
    QTimer timer_;
};

} // namespace nicfw
