/*
 * Creates the shift screens' text label; the style sheet sets only colour, background and border,
 * so the font from `style` stays in force.
 */
#include "features/shift/presentation/shift_text_label.h"

#include <QLabel>

QLabel *shiftTextLabel(const QString &text, const TextStyle &style, QWidget *parent, const QString &color) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                             .arg(color.isEmpty() ? style.color.name() : color));
    return label;
}
