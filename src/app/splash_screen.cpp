/*
 * Plays the start-up animation and checks the app version at the same time. Four drivers run from
 * 0 to 1, and the painting children read their current values and apply the easing themselves, so
 * a driver's tick only has to request a repaint or move the text. The first show starts both the
 * staggered animation and the version check, and neither waits for the other. The check stores its
 * result in the version gate and leaves for the update route when the installed version is below
 * the supported minimum.
 */
#include "app/splash_screen.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/app_version/app_version.h"
#include "core/app_version_gate/app_version_gate.h"
#include "core/di/service_locator.h"
#include "core/utils/log.h"
#include "features/app_version/data/app_version_repository.h"
#include "shared/widgets/fit_rect.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace {
constexpr QRgb kPulseTeal = 0xFF0D9488;

// The value of `curve` over the part [from, to] of a driver at t, clamped to 0..1.
qreal interval(qreal t, qreal from, qreal to, QEasingCurve::Type curve) {
    // The clamp limits the progress, not the result, so an elastic curve can still overshoot 1.
    // With the part 0 to 0.3, t = 0.15 gives progress 0.5, which InQuad turns into 0.25. The two
    // bounds must differ, as their distance is the divisor.
    const qreal local = std::clamp((t - from) / (to - from), 0.0, 1.0);
    return QEasingCurve(curve).valueForProgress(local);
}
}  // namespace

// The pulse ring and the logo, stacked in 160 x 160.
class SplashScreen::LogoStage : public QWidget {
public:
    explicit LogoStage(SplashScreen *owner) : QWidget(owner), m_owner(owner) {
        setFixedSize(160, 160);
        m_logo = QPixmap(QStringLiteral(":/images/logo.png"));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPointF centre(width() / 2.0, height() / 2.0);

        if (m_owner->pulseRunning()) {
            const qreal t = m_owner->m_pulse.currentValue().toReal();
            // One eased value drives both size and fade: at 0.5 the ring has radius 60 * 1.3 = 78
            // and opacity 0.2, and at 1 it has radius 96 and is fully transparent.
            const qreal eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
            const qreal scale = 1.0 + 0.6 * eased;
            const qreal opacity = 0.4 * (1.0 - eased);
            p.save();
            p.setOpacity(opacity);
            p.setPen(QPen(QColor::fromRgba(kPulseTeal), 3));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(centre, 60 * scale, 60 * scale);
            p.restore();
        }

        const qreal scale = m_owner->logoScale();
        const qreal opacity = m_owner->logoOpacity();
        if (scale <= 0 || opacity <= 0) return;
        p.save();
        p.setOpacity(opacity);
        // Moves the origin to the centre before scaling, so the logo grows around its middle and
        // the shapes below can use coordinates around (0, 0).
        p.translate(centre);
        p.scale(scale, scale);
        // Soft teal glow, then the white disc with the logo clipped inside it.
        for (int i = 6; i >= 1; --i) {
            // Largest circle first: radius 89 at an alpha of about 0.01, down to radius 76.5 at
            // about 0.06. The layers overlap, so the glow is densest next to the disc.
            QColor glow = QColor::fromRgba(AppTheme::kPrimary);
            glow.setAlphaF(0.2f * static_cast<float>(1.0 - i / 7.0) / 3.0f);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(QPointF(0, 0), 74 + i * 2.5, 74 + i * 2.5);
        }
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(0, 0), 74, 74);
        const QRectF inner(-62, -62, 124, 124);
        if (!m_logo.isNull()) {
            QPainterPath clip;
            clip.addEllipse(inner);
            // Holds until restore(). A square logo filling the 116 x 116 box would have its
            // corners 82 px from the centre, outside the circle's radius of 62.
            p.setClipPath(clip);
            // Its own proportions, inside the disc (a wide logo's corners stay within the circle).
            p.drawPixmap(fitRect(m_logo.size(), inner.adjusted(4, 4, -4, -4)), m_logo, m_logo.rect());
        } else {
            // No logo image: the storefront sign in its place.
            p.drawPixmap(QPointF(-36, -36),
                         AppIcons::pixmap(AppIcon::storefront, QColor::fromRgba(AppTheme::kPrimary), 72,
                                          devicePixelRatioF()));
        }
        p.restore();
    }

private:
    SplashScreen *m_owner;
    QPixmap m_logo;
};

// Three dots that swell and brighten in turn, each 0.2 of a cycle after the one before.
class SplashScreen::LoadingDots : public QWidget {
public:
    explicit LoadingDots(SplashScreen *owner) : QWidget(owner), m_owner(owner) { setFixedSize(3 * 16, 16); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal v = m_owner->m_dots.currentValue().toReal();
        for (int i = 0; i < 3; ++i) {
            // fmod() keeps the sign of its first operand, so the later dots can come out negative
            // and are moved up by one cycle. At v = 0.1 the phases are 0.1, 0.9 and 0.7, which
            // makes the third dot the largest, with a radius of about 3.6. The sine is 0 at both
            // ends of the phase, so the loop has no jump.
            qreal phase = std::fmod(v - 0.2 * i, 1.0);
            if (phase < 0) phase += 1.0;
            const qreal s = std::sin(std::numbers::pi * phase);
            const qreal scale = 0.5 + 0.5 * s;
            p.setOpacity(0.3 + 0.7 * (0.5 + 0.5 * s));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(kPulseTeal));
            p.drawEllipse(QPointF(8 + 16 * i, 8), 4 * scale, 4 * scale);
        }
    }

private:
    SplashScreen *m_owner;
};

SplashScreen::SplashScreen(Router *router, QWidget *parent) : QWidget(parent), m_router(router) {
    setObjectName(QStringLiteral("splash_screen"));
    // A QWidget subclass needs this attribute to paint the background from its style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#splash_screen { background: white; }"));

    for (QVariantAnimation *driver : {&m_logo, &m_pulse, &m_text, &m_dots}) {
        // The drivers stay linear, which lets one of them feed several curves, as the logo's does
        // for scale and opacity.
        driver->setStartValue(0.0);
        driver->setEndValue(1.0);
    }
    m_logo.setDuration(1200);
    m_pulse.setDuration(1800);
    m_pulse.setLoopCount(-1);
    m_text.setDuration(800);
    m_dots.setDuration(1200);
    m_dots.setLoopCount(-1);

    m_stage = new LogoStage(this);
    m_stage->setObjectName(QStringLiteral("splash_logo"));

    m_textHolder = new QWidget(this);
    // The block sits in the holder without a layout, so applyTextAnimation() can move it freely
    // while the holder's fixed size keeps the rest of the screen still.
    m_textBlock = new QWidget(m_textHolder);
    m_textBlock->setObjectName(QStringLiteral("splash_text"));
    auto *name = new QLabel(QStringLiteral("Lirvane"), m_textBlock);
    name->setObjectName(QStringLiteral("splash_name"));
    QFont nameFont = TextStyle{QStringLiteral("Inter"), 28, 700, -0.5}.font();
    name->setFont(nameFont);
    name->setStyleSheet(QStringLiteral("color: #0F766E;"));
    name->setAlignment(Qt::AlignCenter);
    auto *tagline = new QLabel(QStringLiteral("Gestión inteligente de inventario"), m_textBlock);
    tagline->setObjectName(QStringLiteral("splash_tagline"));
    tagline->setFont(TextStyle{QStringLiteral("Inter"), 14, 400, std::nullopt}.font());
    tagline->setStyleSheet(QStringLiteral("color: #8A9590;"));
    tagline->setAlignment(Qt::AlignCenter);
    auto *textLayout = new QVBoxLayout(m_textBlock);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(8);
    textLayout->addWidget(name);
    textLayout->addWidget(tagline);
    m_textBlock->adjustSize();
    m_textHolder->setFixedSize(qMax(320, m_textBlock->width()), m_textBlock->height());
    m_textFade = new QGraphicsOpacityEffect(m_textBlock);
    m_textBlock->setGraphicsEffect(m_textFade);

    m_dotsView = new LoadingDots(this);
    m_dotsView->setObjectName(QStringLiteral("splash_dots"));
    m_dotsFade = new QGraphicsOpacityEffect(m_dotsView);
    m_dotsView->setGraphicsEffect(m_dotsFade);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(m_stage, 0, Qt::AlignHCenter);
    layout->addSpacing(32);
    layout->addWidget(m_textHolder, 0, Qt::AlignHCenter);
    layout->addSpacing(48);
    layout->addWidget(m_dotsView, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(&m_logo, &QVariantAnimation::valueChanged, m_stage, qOverload<>(&QWidget::update));
    connect(&m_pulse, &QVariantAnimation::valueChanged, m_stage, qOverload<>(&QWidget::update));
    connect(&m_text, &QVariantAnimation::valueChanged, this, &SplashScreen::applyTextAnimation);
    connect(&m_dots, &QVariantAnimation::valueChanged, m_dotsView, qOverload<>(&QWidget::update));
    // An idle driver sends no valueChanged, so this call sets the hidden starting state of text
    // and dots.
    applyTextAnimation();
    // The dots cycle from the start, unseen until the text fades in.
    m_dots.start();
}

SplashScreen::~SplashScreen() {
    // Stopped while the whole object still exists, so no tick arrives during its teardown.
    for (QVariantAnimation *driver : {&m_logo, &m_pulse, &m_text, &m_dots}) driver->stop();
}

qreal SplashScreen::logoScale() const {
    // Idle at time 0 means not started yet. A finished driver is idle too, but stands at 1200 ms
    // and so keeps the logo at full size. The scale settles after 0.7 * 1200 = 840 ms, the opacity
    // after 360 ms.
    if (m_logo.state() != QAbstractAnimation::Running && m_logo.currentTime() == 0) return 0;
    return interval(m_logo.currentValue().toReal(), 0.0, 0.7, QEasingCurve::OutElastic);
}

qreal SplashScreen::logoOpacity() const {
    if (m_logo.state() != QAbstractAnimation::Running && m_logo.currentTime() == 0) return 0;
    return interval(m_logo.currentValue().toReal(), 0.0, 0.3, QEasingCurve::InQuad);
}

qreal SplashScreen::textOpacity() const {
    if (m_text.state() != QAbstractAnimation::Running && m_text.currentTime() == 0) return 0;
    return QEasingCurve(QEasingCurve::OutQuad).valueForProgress(m_text.currentValue().toReal());
}

void SplashScreen::applyTextAnimation() {
    const qreal opacity = textOpacity();
    m_textFade->setOpacity(opacity);
    m_dotsFade->setOpacity(opacity);
    // Rises by 30 % of its own height into place.
    const qreal started = m_text.currentTime() == 0 && m_text.state() != QAbstractAnimation::Running
                              ? 0.0
                              : QEasingCurve(QEasingCurve::OutCubic).valueForProgress(m_text.currentValue().toReal());
    // For a block 50 px high the offset starts at 15 px; halfway through the driver OutCubic has
    // reached 0.875, which leaves 2 px.
    const int offset = qRound(0.3 * m_textBlock->height() * (1.0 - started));
    m_textBlock->move(0, offset);
    m_textBlock->resize(m_textHolder->width(), m_textBlock->sizeHint().height());
}

void SplashScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A widget can be shown many times; the animation and the check run for the first show only.
    if (m_started) return;
    m_started = true;
    if (!m_router) {
        // Must come before checkAppVersion(), which copies m_router as it starts. If none is
        // found, the check still fills the gate but does not navigate.
        if (auto *app = LirvaneApp::of(this)) m_router = app->router();
    }
    startAnimation();
    checkAppVersion();
}

void SplashScreen::startAnimation() {
    QPointer<SplashScreen> self(this);
    // The delays add up: the logo starts at 200 ms, the pulse at 800 ms and the text at 1100 ms,
    // while the logo is still running until 1400 ms.
    QTimer::singleShot(200, this, [self] {
        if (!self) return;
        self->m_logo.start();
        QTimer::singleShot(600, self, [self] {
            if (!self) return;
            self->m_pulse.start();
            QTimer::singleShot(300, self, [self] {
                if (self) self->m_text.start();
            });
        });
    });
}

QCoro::Task<> SplashScreen::checkAppVersion() {
    // The screen may be destroyed while the coroutine is suspended, so the code after co_await
    // relies on these guarded copies and not on members.
    QPointer<SplashScreen> self(this);
    QPointer<Router> router = m_router;
    try {
        auto repository = sl.get<AppVersionRepository>();
        const auto info = co_await repository->getVersion();
        if (!info) co_return;
        // Stored before the test of the screen, so the result is kept even if the splash has gone.
        // Only the navigation depends on the splash still being visible.
        AppVersionGate::instance().set(info);
        if (!self || !self->isVisible()) co_return;
        if (compareSemver(appVersion, info->minSupportedVersion) < 0 && router) {
            router->go(QStringLiteral("/app/update"));
        }
    } catch (const std::exception &error) {
        // A failed check ends here with a debug line; the gate keeps its earlier state and the
        // splash stays where it is.
        LOG_DEBUG("SplashScreen.checkAppVersion") << "comprobación de versión fallida: " << error.what();
    }
}
