#include "ui/BusyBar.h"

#include "ui/DialogTemplate.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace nicfw {
namespace {

// In dialog units, so that every window of the dialog font shows the same block.
constexpr int kBlockUnits = 24;
constexpr int kStepUnits = 4;

} // namespace

BusyBar::BusyBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    // Not a busy range: that would start the style's own animation.
    setRange(0, 1);
    setValue(0);
    timer_.setInterval(kStepMs);
    connect(&timer_, &QTimer::timeout, this, &BusyBar::Step);
    timer_.start();
}

int BusyBar::BlockWidth() const
{
    return DialogBaseUnits(font()).width() * kBlockUnits / 4;
}

int BusyBar::StepWidth() const
{
    return std::max(1, DialogBaseUnits(font()).width() * kStepUnits / 4);
}

QRect BusyBar::Track() const
{
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
}

QRect BusyBar::Block() const
{
    const QRect track = Track();
    const int width = std::min(BlockWidth(), track.width());
    const int left = std::clamp(offset_, 0, std::max(0, track.width() - width));
    return QRect(track.left() + left, track.top(), width, track.height());
}

void BusyBar::Step()
{
    const int room = std::max(0, Track().width() - std::min(BlockWidth(), Track().width()));
    offset_ += direction_ * StepWidth();
    if (offset_ >= room) {
        offset_ = room;
        direction_ = -1;
    } else if (offset_ <= 0) {
        offset_ = 0;
        direction_ = 1;
    }
    update();
}

void BusyBar::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_ProgressBarGroove, &option, &painter, this);
    // The style's full bar, drawn in the block's place only.
    QStyleOptionProgressBar block = option;
    block.rect = Block();
    block.minimum = 0;
    block.maximum = 1;
    block.progress = 1;
    style()->drawControl(QStyle::CE_ProgressBarContents, &block, &painter, this);
}

} // namespace nicfw
