#pragma once
#include <QWidget>

// The fixed left menu of the desktop shell, 240 wide.
// TODO: the navigation links, profile entry and sign-out come with the point-of-sale work.
class SalesModuleSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;

    explicit SalesModuleSidebar(QWidget *parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("sales_module_sidebar"));
        setFixedWidth(kWidth);
    }
};
