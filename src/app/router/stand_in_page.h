#pragma once
#include <QList>
#include <QPair>
#include <QWidget>

// A plain page showing its title and the arguments it was opened with, for sections whose real
// screen is built by their own feature.
class StandInPage : public QWidget {
    Q_OBJECT
public:
    using Arguments = QList<QPair<QString, QString>>;

    StandInPage(const QString &objectName, const QString &title, const Arguments &arguments = {},
                QWidget *parent = nullptr);
};
