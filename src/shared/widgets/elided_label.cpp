/*
 * Keeps the whole text in fullText_ and gives QLabel only the cut that fits; a new text, a resize
 * or a font change cuts it again from the whole.
 */
#include "shared/widgets/elided_label.h"

#include <QEvent>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text) {
    fullText_ = text;
    // One line only: line breaks in names become spaces.
    fullText_.replace(QLatin1Char('\n'), QLatin1Char(' '));
    setToolTip(fullText_);
    updateGeometry();
    refresh();
}

QSize ElidedLabel::sizeHint() const {
    // Measured on the whole text, not on the cut one, so a shortened label still asks for the room
    // it needs.
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(fullText_) + 2, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("…")) + 2, fm.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) refresh();
}

void ElidedLabel::refresh() {
    // The base setText is called because fullText_ must stay whole; at width 0 the qMax keeps the
    // limit from going negative.
    const QFontMetrics fm(font());
    QLabel::setText(fm.elidedText(fullText_, Qt::ElideRight, qMax(0, width() - 1)));
}
