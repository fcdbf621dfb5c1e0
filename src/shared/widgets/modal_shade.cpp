#include "shared/widgets/modal_shade.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QPointer>

namespace {

constexpr const char *kShadeProperty = "_modal_shade";

// The shade itself: it covers the window, follows its size and takes the clicks that would have
// reached the page (a modal dialog refuses them anyway).
class Shade : public QWidget {
public:
    explicit Shade(QWidget *window) : QWidget(window) {
        setObjectName(QLatin1String(ModalShade::kObjectName));
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return false;
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(ModalShade::kColor));
    }
};

QWidget *shadedWindow(QWidget *dialog) {
    QWidget *parent = dialog->parentWidget();
    return parent ? parent->window() : nullptr;
}

}  // namespace

void ModalShade::install(QApplication &app) {
    if (app.findChild<ModalShade *>(QString(), Qt::FindDirectChildrenOnly)) return;
    app.installEventFilter(new ModalShade(&app));
}

void ModalShade::roundCorners(QWidget *dialog) {
    // A window's corners are square unless something cuts them: the mask gives the dialog the
    // theme's corner radius, which its style sheet's border follows. The file dialog keeps its own
    // frame (its buttons sit close to its corners).
    if (qobject_cast<QFileDialog *>(dialog) || dialog->size().isEmpty()) return;
    QPainterPath path;
    path.addRoundedRect(QRectF(dialog->rect()), kDialogRadius, kDialogRadius);
    dialog->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

bool ModalShade::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Resize) return false;
    auto *dialog = qobject_cast<QDialog *>(watched);
    if (!dialog || !dialog->isWindow()) return false;
    if (type == QEvent::Resize || type == QEvent::Show) roundCorners(dialog);
    if (type == QEvent::Resize) return false;
    if (type == QEvent::Show && dialog->isModal()) cover(dialog);
    else if (type == QEvent::Hide) uncover(dialog);
    return false;
}

void ModalShade::cover(QWidget *dialog) {
    QWidget *window = shadedWindow(dialog);
    if (!window || window == dialog || dialog->property(kShadeProperty).isValid()) return;
    auto *shade = new Shade(window);
    // A widget drawn through a graphics effect (a primary button's shadow) is painted over widgets
    // stacked above it when it updates: under the shade its effect is off until the shade goes.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        QGraphicsEffect *effect = w->graphicsEffect();
        if (!effect || !effect->isEnabled()) continue;
        effect->setEnabled(false);
        QObject::connect(shade, &QObject::destroyed, effect, [effect] { effect->setEnabled(true); });
    }
    shade->show();
    shade->raise();
    dialog->setProperty(kShadeProperty, QVariant::fromValue(QPointer<QWidget>(shade)));
    // A dialog deleted while shown (closed with delete-on-close) takes its shade with it.
    QObject::connect(dialog, &QObject::destroyed, shade, &QObject::deleteLater);
}

void ModalShade::uncover(QWidget *dialog) {
    const QVariant held = dialog->property(kShadeProperty);
    if (!held.isValid()) return;
    dialog->setProperty(kShadeProperty, QVariant());
    if (QPointer<QWidget> shade = held.value<QPointer<QWidget>>()) {
        shade->hide();
        shade->deleteLater();
    }
}
