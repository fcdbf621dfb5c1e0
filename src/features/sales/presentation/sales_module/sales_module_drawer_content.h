#pragma once
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// The content of the mobile shell's side drawer.
// TODO: the navigation links, profile entry, sign-out and sync line come with the point-of-sale work.
class SalesModuleDrawerContent : public QWidget {
    Q_OBJECT
public:
    explicit SalesModuleDrawerContent(bool inDrawer, QWidget *parent = nullptr) : QWidget(parent), m_inDrawer(inDrawer) {
        setObjectName(QStringLiteral("sales_module_drawer_content"));
        auto *layout = new QVBoxLayout(this);
        auto *heading = new QLabel(QStringLiteral("Ventas"), this);
        heading->setObjectName(QStringLiteral("drawer_heading"));
        layout->addWidget(heading);
        layout->addStretch();
    }

    bool inDrawer() const { return m_inDrawer; }

private:
    bool m_inDrawer;
};
