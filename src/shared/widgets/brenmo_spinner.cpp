/*
 * Paints a 270 degree arc whose start angle comes from an endless 0 to 360 animation, one turn
 * every 900 ms; each step only asks for a repaint, and paintEvent reads the angle from the
 * animation itself.
 */
#include "shared/widgets/brenmo_spinner.h"

#include <QPainter>

BrenmoSpinner::BrenmoSpinner(int diameter, qreal strokeWidth, const QColor &color, QWidget *parent)
    : QWidget(parent), strokeWidth_(strokeWidth), color_(color) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_.setStartValue(0.0);
    animation_.setEndValue(360.0);
    animation_.setDuration(900);
    animation_.setLoopCount(-1);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void BrenmoSpinner::setColor(const QColor &color) {
    color_ = color;
    update();
}

void BrenmoSpinner::paintArc(QPainter &painter, const QRectF &rect, qreal strokeWidth,
                             const QColor &color, qreal angle) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = strokeWidth / 2;
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes
    // the arc turn clockwise: an angle of 90 starts at -1440. With a 4 px stroke the inset is 2
    // px, which keeps the pen's outer edge inside `rect`.
    painter.drawArc(rect.adjusted(inset, inset, -inset, -inset), qRound(-angle * 16), 270 * 16);
    painter.restore();
}

void BrenmoSpinner::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    paintArc(painter, rect(), strokeWidth_, color_, animation_.currentValue().toReal());
}

void BrenmoSpinner::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    animation_.start();
}

void BrenmoSpinner::hideEvent(QHideEvent *event) {
    animation_.stop();
    QWidget::hideEvent(event);
}
