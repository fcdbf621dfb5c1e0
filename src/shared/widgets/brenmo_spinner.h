#pragma once
#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;

// A turning arc that tells the user something is running. The animation runs only while the
// spinner is shown.
class BrenmoSpinner : public QWidget {
    Q_OBJECT
public:
    BrenmoSpinner(int diameter, qreal strokeWidth, const QColor &color, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return color_; }
    bool isSpinning() const { return animation_.state() == QAbstractAnimation::Running; }

    // Draws the arc at `angle` degrees inside `rect`; shared with widgets that paint a spinner
    // inside themselves.
    static void paintArc(QPainter &painter, const QRectF &rect, qreal strokeWidth,
                         const QColor &color, qreal angle);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal strokeWidth_;
    QColor color_;
    QVariantAnimation animation_;
};
