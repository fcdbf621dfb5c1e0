/*
 * Builds the frame and the text labels of a page; the body comes back without a parent, so the
 * caller must place it and fill the column through the returned layout.
 */
#include "features/sales/presentation/sales_page_parts.h"

#include "app/theme/app_typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ReadingColumn makeReadingColumn(const QString &objectName) {
    ReadingColumn parts;
    parts.body = new QWidget;
    parts.body->setObjectName(objectName);
    parts.body->setProperty("role", "page");
    parts.body->setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QHBoxLayout(parts.body);
    outer->setContentsMargins(16, 16, 16, 24);
    parts.column = new QWidget(parts.body);
    parts.column->setMaximumWidth(720);
    parts.layout = new QVBoxLayout(parts.column);
    parts.layout->setContentsMargins(0, 0, 0, 0);
    parts.layout->setSpacing(12);
    // The column takes the width left by the margins up to its limit: a body of 500 gives it 468,
    // while one of 1000 offers 968 and it stays at 720.
    outer->addWidget(parts.column, 1, Qt::AlignTop);
    return parts;
}

QLabel *plainTextLabel(const QString &text, const TextStyle &style, const QString &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(color));
    return label;
}
