#pragma once
#include "core/async/async_event.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// What every bottom sheet shares: a panel rising from the bottom of its window over a dimmed
// page. Esc, a press on the dimmed page or the window closing dismisses it; the panel is placed
// again when the window is resized. The sheet closes once, then deletes itself, and gives the
// focus back to the control that had it when the sheet opened (when that is still on screen).
// Build a sheet on `BottomSheetOf<T>`, which carries the answer.
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    ~BottomSheet() override;

    QWidget *panel() const { return m_panel; }
    bool isFinished() const { return m_finished; }

    // Closes the sheet without an answer.
    void dismiss() { finish(); }

signals:
    void closed();

protected:
    // Covers `host` (a window) with the dimmed page; the subclass builds `panel` (a child of the
    // sheet) and calls present() once it is filled.
    BottomSheet(QWidget *host, QWidget *panel, QColor scrim);

    // Places the panel, shows the sheet above its siblings.
    void present();
    // Puts the panel in place; by default centred at the bottom, at most `maxPanelWidth` wide and
    // as tall as it asks (never taller than the window).
    virtual void placePanel();
    // The rectangle at the bottom of the sheet, centred, at most `width` wide and `height` high.
    QRect bottomRect(int width, int height) const;

    // Hides the sheet, announces `closed`, wakes whoever waits for the answer and deletes the
    // sheet later. Only the first call does anything.
    void finish();
    void setOnFinished(std::function<void()> onFinished) { m_onFinished = std::move(onFinished); }

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    static constexpr int kMaxPanelWidth = 560;

private:
    QWidget *m_host;
    QWidget *m_panel;
    QPointer<QWidget> m_returnFocus;
    QColor m_scrim;
    bool m_finished = false;
    std::function<void()> m_onFinished;
};

// A bottom sheet that answers a `T`, or nothing when it is closed without one (Esc, a press
// outside the panel, its window closing or going away). The answer outlives the sheet, so the
// awaiting caller always wakes.
template <typename T>
class BottomSheetOf : public BottomSheet {
public:
    using Value = T;

    ~BottomSheetOf() override {
        // A sheet torn down with its window still answers its caller: with nothing.
        finish();
    }

    // Completes with the answer once the sheet has closed; safe to await after it is gone.
    QCoro::Task<std::optional<T>> answer() const { return waitFor(m_outcome); }

protected:
    BottomSheetOf(QWidget *host, QWidget *panel, QColor scrim = QColor(0, 0, 0, 90))
        : BottomSheet(host, panel, scrim), m_outcome(std::make_shared<Outcome>()) {
        setOnFinished([outcome = m_outcome] { outcome->done.set(); });
    }

    // Closes the sheet with `value` (only the first answer counts).
    void answerWith(T value) {
        if (isFinished()) return;
        m_outcome->value = std::move(value);
        finish();
    }

private:
    struct Outcome {
        AsyncEvent done;
        std::optional<T> value;
    };

    static QCoro::Task<std::optional<T>> waitFor(std::shared_ptr<Outcome> outcome) {
        co_await outcome->done.wait();
        co_return outcome->value;
    }

    std::shared_ptr<Outcome> m_outcome;
};

// Builds `Sheet` over the window of `context` (constructor: host window, then `args`) and
// completes with its answer; with nothing at once when there is no window.
template <typename Sheet, typename... Args>
QCoro::Task<std::optional<typename Sheet::Value>> showBottomSheet(QWidget *context, Args... args) {
    QWidget *host = context ? context->window() : nullptr;
    if (!host) co_return std::nullopt;
    auto *sheet = new Sheet(host, std::move(args)...);
    co_return co_await sheet->answer();
}
