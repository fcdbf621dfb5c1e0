#pragma once
// What the stock and movement detail screens share: the app bar with its back arrow and refresh
// action over a loading view, an error view with "Reintentar" and a scrolling body, and the cards
// and label rows of the body.
#include "app/theme/app_typography.h"

#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

class DetailPageFrame : public QWidget {
    Q_OBJECT
public:
    // The back arrow pops the router's page, or goes to `backLocation` when nothing is below it;
    // `onReload` runs from the refresh action, F5 and "Reintentar".
    DetailPageFrame(const QString &title, QString backLocation, std::function<void()> onReload, QWidget *loadingView,
                    QWidget *parent = nullptr);

    QToolButton *backButton() const { return m_backButton; }
    QToolButton *refreshButton() const { return m_refreshButton; }

    void showLoading();
    void showError(const QString &message);
    // Replaces the body shown under the app bar.
    void showBody(QWidget *body);

private:
    void goBack();

    QString m_backLocation;
    QToolButton *m_backButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorMessage = nullptr;
    QPushButton *m_retryButton = nullptr;
    QScrollArea *m_scroll = nullptr;
};

namespace detailparts {

// A label showing `text` as written (server text is never markup).
QLabel *plainLabel(const QString &text, const TextStyle &style, const QString &color, QWidget *parent);
// A white card with a rounded border; its layout holds the optional title first.
QFrame *card(const char *objectName, const QString &title, QWidget *parent, QVBoxLayout **layout);
// Rows of a caption and a value in a two-column grid; the value is named `<key>_value`.
class InfoRows {
public:
    explicit InfoRows(QVBoxLayout *into, QWidget *parent);
    QLabel *add(const char *key, const QString &caption, const QString &value);

private:
    QWidget *m_parent;
    QGridLayout *m_grid;
    int m_row = 0;
};
// The body's column: up to 720 px wide at the top of the scrolling area.
QWidget *bodyColumn(const char *objectName, QVBoxLayout **layout);

}  // namespace detailparts
