#pragma once
// The frame a detail screen stands on (stock, movement, return): the app bar with its back arrow
// and refresh action over a loading view, an error view with "Reintentar" and a scrolling body, and
// the cards and label rows of the body. A new detail screen starts from it and builds only its body.
#include "app/theme/app_icons.h"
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
    struct Options {
        QString title;
        // The back arrow pops the router's page, or goes to `backLocation` when nothing is below
        // it; `onBack`, when given, does the going back instead.
        QString backLocation;
        std::function<void()> onBack;
        // Runs from the refresh action, F5 and "Reintentar".
        std::function<void()> onReload;
        QWidget *loadingView = nullptr;
        AppIcon refreshIcon = AppIcon::refresh;
        QString scrollName = QStringLiteral("detail_scroll");
        // "Reintentar" as a light teal button instead of the theme's filled one.
        bool tonalRetry = false;
        // Takes the keyboard when the control that held it goes away while loading; the frame's
        // parent when none.
        QWidget *focusHome = nullptr;
    };

    DetailPageFrame(const QString &title, QString backLocation, std::function<void()> onReload, QWidget *loadingView,
                    QWidget *parent = nullptr);
    explicit DetailPageFrame(Options options, QWidget *parent = nullptr);

    QToolButton *backButton() const { return m_backButton; }
    QToolButton *refreshButton() const { return m_refreshButton; }

    void showLoading();
    void showError(const QString &message);
    // Replaces the body shown under the app bar.
    void showBody(QWidget *body);
    // A view of the screen's own (a "nothing to show" notice), shown through `showView`.
    void addView(QWidget *view);
    void showView(QWidget *view);

private:
    void goBack();

    QString m_backLocation;
    std::function<void()> m_onBack;
    QWidget *m_focusHome = nullptr;
    QWidget *m_content = nullptr;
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
