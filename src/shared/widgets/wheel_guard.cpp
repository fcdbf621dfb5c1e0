#include "shared/widgets/wheel_guard.h"

#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto *control = static_cast<QWidget *>(watched);
        if (control->hasFocus()) return false;
        const auto *wheel = static_cast<QWheelEvent *>(event);
        // Offered to each holder in turn, as Qt offers a wheel nobody took, until one scrolls.
        for (QWidget *holder = control->parentWidget(); holder; holder = holder->parentWidget()) {
            QWheelEvent copy(holder->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                             wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                             wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
            copy.setTimestamp(wheel->timestamp());
            QCoreApplication::sendEvent(holder, &copy);
            if (copy.isAccepted() || holder->isWindow()) break;
        }
        // Taken here, so Qt does not offer it to the holders a second time.
        event->accept();
        return true;
    }
};

}  // namespace

void passWheelUnlessFocused(QWidget *control) {
    if (!control) return;
    if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelGuard(control));
}
