#include "app/router/stand_in_page.h"

#include <QLabel>
#include <QVBoxLayout>

StandInPage::StandInPage(const QString &objectName, const QString &title, const Arguments &arguments,
                         QWidget *parent)
    : QWidget(parent) {
    setObjectName(objectName);
    auto *layout = new QVBoxLayout(this);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("page_title"));
    QFont font = titleLabel->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    titleLabel->setFont(font);
    layout->addWidget(titleLabel);
    for (const auto &[name, value] : arguments) {
        auto *label = new QLabel(QStringLiteral("%1: %2").arg(name, value), this);
        label->setObjectName(QStringLiteral("page_argument_") + name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    layout->addStretch();
}
