#include "shared/widgets/centered_column.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

void installCenteredColumn(QWidget *page, QWidget *column) {
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *centre = new QWidget;
    centre->setProperty("role", "page");
    // Centred by stretches rather than by alignment: the column's height for its wrapped texts is
    // then asked at the column's own width, not at the page's.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(column);
    row->addStretch(1);
    auto *centreLayout = new QVBoxLayout(centre);
    centreLayout->addStretch(1);
    centreLayout->addLayout(row);
    centreLayout->addStretch(1);
    scroll->setWidget(centre);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}
