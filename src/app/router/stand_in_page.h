#pragma once
#include <QList>
#include <QPair>
#include <QWidget>

class PageWithShellChrome;

// A plain page showing its title and the arguments it was opened with, for sections whose real
// screen is built by their own feature. It publishes a header and an app bar with its title.
class StandInPage : public QWidget {
    Q_OBJECT
public:
    using Arguments = QList<QPair<QString, QString>>;

    StandInPage(const QString &objectName, const QString &title, const Arguments &arguments = {},
                QWidget *parent = nullptr);

    PageWithShellChrome *chrome() const { return m_chrome; }

private:
    PageWithShellChrome *m_chrome = nullptr;
};
