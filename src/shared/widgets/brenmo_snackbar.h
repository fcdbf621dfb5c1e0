#pragma once
#include "app/theme/app_icons.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

enum class SnackbarType { success, error, warning, info };

// The transient message bar: floats over the bottom of its window, 16 px from every edge, in the
// colour of its kind, and leaves by itself after three seconds. A plain bar may carry one action;
// such a bar can also stay until it is used or closed.
class BrenmoSnackbar : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 3000;

    struct Action {
        QString label;
        std::function<void()> onPressed;
    };

    // Without a type, the plain bar of the theme: dark, no icon. A duration of 0 or less keeps the
    // bar until its action or its close button is used (only a bar with an action has those).
    // The bar stays hidden until present().
    BrenmoSnackbar(QWidget *host, const QString &message, std::optional<SnackbarType> type,
                   int durationMs = kDurationMs, std::optional<Action> action = std::nullopt);

    // Places and shows the bar and starts its time.
    void present();
    bool isWaiting() const { return m_waiting; }

    std::optional<SnackbarType> type() const { return type_; }
    QString message() const;
    QColor background() const;
    // 0 for a bar that stays.
    int durationMs() const { return timer_.interval(); }
    bool hasAction() const { return action_ != nullptr; }
    static QColor colorOf(SnackbarType type);
    static AppIcon iconOf(SnackbarType type);

    // The bar the window is showing now, or none.
    static BrenmoSnackbar *current(QWidget *window);
    // Bars that wait behind the shown one, first to show first.
    static QList<BrenmoSnackbar *> waiting(QWidget *window);

    // Closes the bar; the first bar waiting behind it shows next.
    void dismiss();
    // Closes the bar for another that takes its place at once: nothing waiting shows now.
    void replace();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    void close(bool showNext);

    std::optional<SnackbarType> type_;
    QLabel *message_;
    QPushButton *action_ = nullptr;
    QPointer<QWidget> host_;
    QTimer timer_;
    bool m_waiting = false;
    bool m_closed = false;
    std::function<void()> m_onAction;

public:
    // Shows `bar` now when its window shows no bar and none waits; otherwise it waits its turn.
    static void presentInTurn(BrenmoSnackbar *bar);
};

// Shows `message` in the window of `context`, replacing the bar shown there now.
void showBrenmoSnackbar(QWidget *context, const QString &message, SnackbarType type,
                        int durationMs = BrenmoSnackbar::kDurationMs);

// The theme's plain message bar (dark, no icon), for notes that are not an outcome.
void showPlainSnackbar(QWidget *context, const QString &message, int durationMs);

// A plain bar with one action that waits behind the bar shown now (and any already waiting)
// instead of replacing it, and stays until the action or its close button is used. The action
// closes the bar, then runs.
void showPlainSnackbarWithAction(QWidget *context, const QString &message, const QString &actionLabel,
                                 std::function<void()> onAction);
