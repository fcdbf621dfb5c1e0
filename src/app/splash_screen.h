#pragma once
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QGraphicsOpacityEffect;
class Router;

// The first screen: the brand with a short entrance animation and loading dots, while the stored
// sign-in is restored; it also starts the app-version check. Leaving it is the router's business,
// except for the update page when the build is no longer supported.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    // Without a router, the root view's is used.
    explicit SplashScreen(Router *router = nullptr, QWidget *parent = nullptr);
    ~SplashScreen() override;

    // What is on screen now, for tests and the painter.
    qreal logoScale() const;
    qreal logoOpacity() const;
    qreal textOpacity() const;
    bool pulseRunning() const { return m_pulse.state() == QAbstractAnimation::Running; }
    bool dotsRunning() const { return m_dots.state() == QAbstractAnimation::Running; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    class LogoStage;
    class LoadingDots;

    void startAnimation();
    QCoro::Task<> checkAppVersion();
    void applyTextAnimation();

    QPointer<Router> m_router;
    bool m_started = false;
    QVariantAnimation m_logo;
    QVariantAnimation m_pulse;
    QVariantAnimation m_text;
    QVariantAnimation m_dots;
    LogoStage *m_stage = nullptr;
    QWidget *m_textBlock = nullptr;
    QWidget *m_textHolder = nullptr;
    LoadingDots *m_dotsView = nullptr;
    QGraphicsOpacityEffect *m_textFade = nullptr;
    QGraphicsOpacityEffect *m_dotsFade = nullptr;
};
