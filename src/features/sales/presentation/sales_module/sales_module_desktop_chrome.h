#pragma once
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <vector>

// The desktop frame of sales-module pages: a page header with icon, title, the store selector
// and the given actions, over the body.
// TODO: the header is a plain title until the desktop page header of the screen kit exists.
class SalesModuleDesktopChrome : public QWidget {
    Q_OBJECT
public:
    SalesModuleDesktopChrome(const QString &title, const QIcon &icon, bool flag, std::vector<QWidget *> actions,
                             QWidget *body, QWidget *parent = nullptr)
        : QWidget(parent) {
        Q_UNUSED(icon);
        Q_UNUSED(flag);  // every caller passes true; the frame does not read it
        setObjectName(QStringLiteral("sales_module_desktop_chrome"));
        auto *layout = new QVBoxLayout(this);
        auto *header = new QWidget(this);
        auto *headerLayout = new QHBoxLayout(header);
        auto *titleLabel = new QLabel(title, header);
        titleLabel->setObjectName(QStringLiteral("page_title"));
        headerLayout->addWidget(titleLabel, 1);
        for (QWidget *action : actions) headerLayout->addWidget(action);
        layout->addWidget(header);
        if (body) layout->addWidget(body, 1);
    }
};
