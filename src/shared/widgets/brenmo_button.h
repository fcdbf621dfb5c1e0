#pragma once
#include "app/theme/app_icons.h"

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <optional>

class BrenmoSpinner;
class QGraphicsDropShadowEffect;

// The branded action button: 54 px high, as wide as its parent allows, corners of 14 px. Filled
// teal (primary), filled red (destructive) or outlined (secondary). Without an action, or while
// loading, it is disabled and ignores presses; while loading it shows only a spinner. Qt moves the
// keyboard focus off a control that gets disabled: when the work ends with the button still shown
// and enabled, the focus it had comes back, unless the person took it somewhere else meanwhile.
class BrenmoButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Variant { primary, destructive, outlined };

    explicit BrenmoButton(const QString &label, std::function<void()> onPressed = {},
                          QWidget *parent = nullptr);

    void setLabel(const QString &label) { setText(label); }
    void setOnPressed(std::function<void()> onPressed);
    void setLoading(bool loading);
    void setIcon(std::optional<AppIcon> icon);
    void setDestructive(bool destructive);
    void setOutlined(bool outlined);

    bool isLoading() const { return loading_; }
    // Outlined wins over destructive.
    Variant variant() const;
    QColor backgroundColor() const;
    QColor foregroundColor() const;
    bool hasShadow() const;
    bool showsSpinner() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void handlePress();
    void refresh();
    void giveBackFocus();

    std::function<void()> onPressed_;
    bool loading_ = false;
    bool destructive_ = false;
    bool outlined_ = false;
    std::optional<AppIcon> icon_;
    BrenmoSpinner *spinner_;
    QGraphicsDropShadowEffect *shadow_ = nullptr;
    // Set while loading when the button held its window's focus as the work started: where Qt put
    // the focus then (possibly nowhere).
    bool focusLentOut_ = false;
    QPointer<QWidget> focusWentTo_;
};
