#pragma once
#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>

#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// The bar across the top of a page on narrow windows: an optional leading control, the title,
// the page's actions and an optional part under the row (tabs, a search field).
class PageAppBar : public QFrame {
    Q_OBJECT
public:
    struct Options {
        QString title;
        // The page's own leading control (a back arrow); none lets the shell put its menu there.
        QWidget *leading = nullptr;
        QList<QWidget *> actions;
        QWidget *bottom = nullptr;
        std::optional<QColor> background;
        std::optional<QColor> foreground;
    };

    explicit PageAppBar(Options options, QWidget *parent = nullptr);
    // A bar with only a title.
    explicit PageAppBar(const QString &title, QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    QWidget *leading() const { return m_leading; }
    bool hasOwnLeading() const { return m_leading != nullptr; }
    const QList<QWidget *> &actions() const { return m_actions; }

    // The control shown in the leading place while the page gives none (the shell's menu
    // button); the bar takes it over. None removes it.
    void setFallbackLeading(QWidget *control);
    QWidget *fallbackLeading() const { return m_fallback; }

private:
    QHBoxLayout *m_row = nullptr;
    QLabel *m_title = nullptr;
    QPointer<QWidget> m_leading;
    QPointer<QWidget> m_fallback;
    QList<QWidget *> m_actions;
};
