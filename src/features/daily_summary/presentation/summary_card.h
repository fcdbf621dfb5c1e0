#pragma once
// The card at the head of a selected daily reconciliation (date, status, shift window, cash
// figures with the difference, the product count and the day's sales, returns and withdrawals),
// and the status pill that the card, the day's window tiles and the history share.
#include "features/daily_summary/domain/daily_summary.h"

#include <QColor>
#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

class QPainter;
class QPushButton;

// The status colours of the reconciliation views.
namespace summarycolors {
inline const QColor kGreen = QColor(0x22, 0xA0, 0x6B);
inline const QColor kAmber = QColor(0xF0, 0xA4, 0x22);
inline const QColor kRed = QColor(0xE5, 0x48, 0x4D);
inline const QColor kGrey = QColor(0x6B, 0x72, 0x80);
}  // namespace summarycolors

// "13/12/2026 08:00 — 13/12/2026 18:30" at the fixed business clock; "—" for a missing side; none
// when neither instant is set.
std::optional<QString> summaryWindowText(const DailySummary &summary);

class SummaryStatusBadge : public QFrame {
    Q_OBJECT
public:
    struct Look {
        QString label;
        QColor foreground;
        QColor background;
        QString iconName;  // of the icon font
        bool operator==(const Look &) const = default;
    };
    // By the status lower-cased (not trimmed): the three known words in English or Spanish, else
    // the text unchanged in grey with a question mark.
    static Look resolve(const QString &status);
    // The pill as the badge draws it, with its top-left corner at `topLeft`; returns its size.
    static QSize paint(QPainter *painter, const QPoint &topLeft, const QString &status);
    static QSize sizeFor(const QString &status);

    explicit SummaryStatusBadge(const QString &status, QWidget *parent = nullptr);
    QString text() const { return m_look.label; }
    const Look &look() const { return m_look; }

    QSize sizeHint() const override { return sizeFor(m_status); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_status;
    Look m_look;
};

class SummaryCard : public QFrame {
    Q_OBJECT
public:
    // The difference's colour: exact comparison with 0 (0.004 is amber).
    static QColor differenceColor(double difference);

    // Every figure is on the base currency's grid of `moneyDecimals` (whole in a shop without cents).
    SummaryCard(const DailySummary &summary, const QString &physicalCountText,
                std::optional<QString> actionLabel = std::nullopt, std::function<void()> onAction = {},
                int moneyDecimals = 2, QWidget *parent = nullptr);

    // The action button, shown only with both a label and an action.
    QPushButton *actionButton() const { return m_action; }

private:
    QPushButton *m_action = nullptr;
};

// Paints the white rounded card of a list row (outlined in the accent colour while it has focus),
// leaving 8 px free below it; returns the card's rectangle.
QRect paintSummaryListCard(QPainter *painter, const QRect &row, bool focused);

// Takes a widget out of its page at once and deletes it later: it may be the one whose press is
// being handled (a tap sends an event whose new state rebuilds the widget).
void discardLater(QWidget *widget);

// A focusable panel that acts as one button: a click, Enter or Space runs `tapped`.
class SummaryTapFrame : public QFrame {
    Q_OBJECT
public:
    explicit SummaryTapFrame(QWidget *parent = nullptr);

Q_SIGNALS:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
