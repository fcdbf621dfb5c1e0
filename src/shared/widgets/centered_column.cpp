#include "shared/widgets/centered_column.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

void installCenteredColumn(QWidget *page, QWidget *column) {
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *centre = new QWidget;
    centre->setProperty("role", "page");
    auto *centreLayout = new QVBoxLayout(centre);
    centreLayout->addStretch(1);
    centreLayout->addWidget(column, 0, Qt::AlignHCenter);
    centreLayout->addStretch(1);
    scroll->setWidget(centre);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}
