#pragma once
#include "app/theme/app_icons.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>

#include <optional>

class QLabel;

enum class SnackbarType { success, error, warning, info };

// The transient message bar: floats over the bottom of its window, 16 px from every edge, in the
// colour of its kind, and leaves by itself after three seconds.
class BrenmoSnackbar : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 3000;

    // Without a type, the plain bar of the theme: dark, no icon.
    BrenmoSnackbar(QWidget *host, const QString &message, std::optional<SnackbarType> type,
                   int durationMs = kDurationMs);

    std::optional<SnackbarType> type() const { return type_; }
    QString message() const;
    QColor background() const;
    int durationMs() const { return timer_.interval(); }
    static QColor colorOf(SnackbarType type);
    static AppIcon iconOf(SnackbarType type);

    // The bar the window is showing now, or none.
    static BrenmoSnackbar *current(QWidget *window);

    void dismiss();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    std::optional<SnackbarType> type_;
    QLabel *message_;
    QPointer<QWidget> host_;
    QTimer timer_;
};

// Shows `message` in the window of `context`, replacing the bar shown there now.
void showBrenmoSnackbar(QWidget *context, const QString &message, SnackbarType type,
                        int durationMs = BrenmoSnackbar::kDurationMs);

// The theme's plain message bar (dark, no icon), for notes that are not an outcome.
void showPlainSnackbar(QWidget *context, const QString &message, int durationMs);
