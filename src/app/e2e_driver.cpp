/*
 * Reads a JSON array of steps and plays them against the live widgets from a 25 ms timer inside
 * the app's own event loop. Each tick hands the current step to run(), which answers done, try
 * again or, by throwing, failed; tick() turns that into a log line, an advance or the end of the
 * run. Input steps only queue their mouse and key events, so a later step has to wait for the
 * effect. The process exits with 0 after the last step, 3 after a failed step and 2 when the
 * script cannot be opened.
 */
#include "app/e2e_driver.h"

#ifdef LIRVANE_RELEASE_BUILD

// Keeps callers free of a build check: the same call links in a release build, where QTest is not
// included.
bool startE2eDriverFromEnvironment(LirvaneApp *) { return false; }

#else

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/splash_screen.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/elided_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <stdexcept>

namespace {
// Plays the script one step at a time on a short poll: a waiting step is retried until its
// condition holds or its time limit passes; the first failure ends the run.
class E2eDriver : public QObject {
public:
    // The app is the QObject parent and so owns the driver. The log path is built from m_output,
    // which works because m_output is declared, and therefore initialised, before m_log.
    E2eDriver(LirvaneApp *app, QJsonArray steps, QString output)
        : QObject(app), m_app(app), m_steps(std::move(steps)), m_output(std::move(output)), m_log(m_output + "/steps.log") {
        // The folder has to exist before the log inside it can be opened.
        QDir().mkpath(m_output);
        m_log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        // Every location the router shows, in order, for the test to check.
        connect(app->router(), &Router::locationChanged, this, [this](const QString &location) {
            write(QStringLiteral("location %1").arg(location));
        });
        // The location shown before the connection above was made emits no signal here, so it is
        // written by hand as the first entry.
        write(QStringLiteral("location %1").arg(app->router()->currentLocation()));
        if (auto *splash = qobject_cast<SplashScreen *>(app->router()->currentPage())) {
            write(QStringLiteral("splash dots=%1").arg(splash->dotsRunning() ? 1 : 0));
        }
        m_timer.setInterval(25);
        connect(&m_timer, &QTimer::timeout, this, &E2eDriver::tick);
        m_timer.start();
    }

private:
    void write(const QString &line) {
        QTextStream(&m_log) << line << '\n';
        // Pushes the line out of the file's buffer at once, so the steps already played can be
        // read even if the app crashes in the next one.
        m_log.flush();
    }

    // The visible widget with this object name, in any window of the app (dialogs included).
    static QWidget *find(const QString &name) {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            if (top->objectName() == name) return top;
            const auto found = top->findChildren<QWidget *>(name);
            // Several widgets may share one object name, so hidden ones are passed over and the
            // first visible match wins.
            for (QWidget *w : found) {
                if (w->isVisible()) return w;
            }
        }
        return nullptr;
    }

    static QString textOf(QWidget *w) {
        // An elided label answers with its full text, so a match does not depend on how much of it
        // fits the current width.
        if (auto *elided = qobject_cast<ElidedLabel *>(w)) return elided->fullText();
        if (auto *label = qobject_cast<QLabel *>(w)) return label->text();
        if (auto *edit = qobject_cast<QLineEdit *>(w)) return edit->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w)) return button->text();
        return {};
    }

    // Names are case-sensitive. Anything else gives Qt::Key_unknown, which the "key" step turns
    // into a failure.
    static Qt::Key keyOf(const QString &name) {
        if (name == QLatin1String("Tab")) return Qt::Key_Tab;
        if (name == QLatin1String("Return")) return Qt::Key_Return;
        if (name == QLatin1String("Escape")) return Qt::Key_Escape;
        if (name == QLatin1String("Space")) return Qt::Key_Space;
        return Qt::Key_unknown;
    }

    // Chosen when the step runs, not when the keys are delivered: the focused widget, else the
    // active window, else the app widget. A script that clicks a field first should use waitFocus
    // before typing.
    QWidget *keyTarget() const {
        if (QWidget *focus = QApplication::focusWidget()) return focus;
        if (QWidget *active = QApplication::activeWindow()) return active;
        return m_app;
    }

    // Runs later, in its own turn of the event loop, so an action that opens a modal dialog
    // does not hold the driver up.
    void later(std::function<void()> action) { QTimer::singleShot(0, this, std::move(action)); }

    // Returns true when the step is done, false to try again; throws on failure.
    bool run(const QJsonObject &step) {
        // The wait steps return false to be polled again, while the expect steps check once and
        // throw straight away.
        const QString action = step.value("do").toString();
        const QString name = step.value("name").toString();
        if (action == QLatin1String("waitFor")) return find(name) != nullptr;
        if (action == QLatin1String("waitGone")) return find(name) == nullptr;
        if (action == QLatin1String("waitLocation")) return m_app->router()->currentLocation() == step.value("location").toString();
        if (action == QLatin1String("waitText")) {
            QWidget *w = find(name);
            return w && textOf(w).contains(step.value("text").toString());
        }
        if (action == QLatin1String("waitFocus")) {
            QWidget *focus = QApplication::focusWidget();
            return focus && focus->objectName() == name;
        }
        if (action == QLatin1String("waitSnackbar")) {
            BrenmoSnackbar *bar = BrenmoSnackbar::current(m_app->window());
            if (!bar || !bar->message().contains(step.value("text").toString())) return false;
            const QString kind = step.value("kind").toString();
            // A matching message of the wrong type fails at once instead of waiting for another
            // bar. Only "error" is compared with the bar's type; another kind is just copied to
            // the log.
            if (kind == QLatin1String("error") && bar->type() != SnackbarType::error) throw std::runtime_error("la barra no es de error");
            write(QStringLiteral("snackbar %1 \"%2\" color=%3")
                      .arg(kind, bar->message(), bar->background().name()));
            return true;
        }
        if (action == QLatin1String("screenshot")) {
            // A modal dialog is a window of its own and would be missing from a grab of the main
            // one, so it is captured in its place.
            QWidget *window = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : m_app->window();
            const QString file = m_output + QLatin1Char('/') + step.value("file").toString();
            if (!window->grab().save(file)) throw std::runtime_error("no se pudo guardar la captura");
            write(QStringLiteral("screenshot %1").arg(file));
            return true;
        }
        if (action == QLatin1String("resize")) {
            // Height is optional: a width of 400 alone gives 400 x 800.
            m_app->window()->resize(step.value("width").toInt(), step.value("height").toInt(800));
            return true;
        }
        if (action == QLatin1String("click")) {
            QWidget *w = find(name);
            if (!w) throw std::runtime_error("no se ve el control");
            // The widget may be destroyed before the queued click runs; the QPointer then reads
            // null and the click is dropped.
            QPointer<QWidget> target(w);
            later([target] {
                if (target) QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
            });
            return true;
        }
        if (action == QLatin1String("type")) {
            QPointer<QWidget> target(keyTarget());
            const QString text = step.value("text").toString();
            later([target, text] {
                if (target) QTest::keyClicks(target, text);
            });
            return true;
        }
        if (action == QLatin1String("selectAllAndType")) {
            QPointer<QWidget> target(keyTarget());
            const QString text = step.value("text").toString();
            later([target, text] {
                if (!target) return;
                QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(target, text);
            });
            return true;
        }
        if (action == QLatin1String("key")) {
            const Qt::Key key = keyOf(step.value("key").toString());
            if (key == Qt::Key_unknown) throw std::runtime_error("tecla desconocida");
            QPointer<QWidget> target(keyTarget());
            later([target, key] {
                if (target) QTest::keyClick(target, key);
            });
            return true;
        }
        if (action == QLatin1String("expectVisible")) {
            if (!find(name)) throw std::runtime_error("no se ve el control");
            return true;
        }
        if (action == QLatin1String("expectHidden")) {
            if (find(name)) throw std::runtime_error("el control se ve");
            return true;
        }
        if (action == QLatin1String("expectWidth")) {
            QWidget *w = find(name);
            if (!w) throw std::runtime_error("no se ve el control");
            // Compares nothing itself: the measured width goes to the log for the test to judge.
            write(QStringLiteral("width %1 %2").arg(name).arg(w->width()));
            return true;
        }
        if (action == QLatin1String("note")) {
            QWidget *w = find(name);
            // A missing widget is logged as such and does not fail the step.
            write(QStringLiteral("text %1 \"%2\"").arg(name, w ? textOf(w) : QStringLiteral("<no se ve>")));
            return true;
        }
        throw std::runtime_error("paso desconocido");
    }

    void tick() {
        // Reached one tick after the last step succeeded, which gives an action queued by that
        // step a turn of the event loop before the app quits.
        if (m_index >= m_steps.size()) {
            finish(0);
            return;
        }
        const QJsonObject step = m_steps.at(m_index).toObject();
        // Compact form has no line breaks, so each step stays on one log line.
        const QString description = QString::fromUtf8(QJsonDocument(step).toJson(QJsonDocument::Compact));
        // Started on a step's first attempt and invalidated on success, so the time limit counts
        // per step and not for the whole script.
        if (!m_stepClock.isValid()) m_stepClock.start();
        try {
            if (run(step)) {
                write(QStringLiteral("ok %1 %2").arg(m_index).arg(description));
                ++m_index;
                m_stepClock.invalidate();
                return;
            }
            // Checked after the attempt, so even a step with a limit of 0 is tried once. By
            // default the first unsuccessful poll past 15000 ms fails it.
            if (m_stepClock.elapsed() > step.value("timeoutMs").toInt(15000)) throw std::runtime_error("tiempo agotado");
        } catch (const std::exception &e) {
            // The two-argument arg() fills both places in one pass, so a "%3" inside the step's
            // own text is not replaced by the error.
            write(QStringLiteral("fail %1 %2: %3").arg(m_index).arg(description, QString::fromUtf8(e.what())));
            m_app->window()->grab().save(m_output + QStringLiteral("/failure.png"));
            finish(3);
        }
    }

    void finish(int code) {
        // Stopped first so no further tick can play a step while the app is shutting down.
        m_timer.stop();
        write(code == 0 ? QStringLiteral("done") : QStringLiteral("failed"));
        m_log.close();
        // Out of any modal loop first, then out of the app.
        if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
        QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
    }

    QPointer<LirvaneApp> m_app;
    QJsonArray m_steps;
    QString m_output;
    QFile m_log;
    QTimer m_timer;
    qsizetype m_index = 0;
    QElapsedTimer m_stepClock;
};
}  // namespace

bool startE2eDriverFromEnvironment(LirvaneApp *app) {
    const QString script = qEnvironmentVariable("LIRVANE_E2E_SCRIPT");
    if (script.isEmpty() || !app) return false;
    QFile file(script);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("No se pudo leer el guion de prueba.");
        // Queued because exit() has no effect before the event loop runs. True is still returned,
        // since the run has been taken over and will end with code 2.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(2); });
        return true;
    }
    const QJsonArray steps = QJsonDocument::fromJson(file.readAll()).array();
    QString output = qEnvironmentVariable("LIRVANE_E2E_OUTPUT");
    if (output.isEmpty()) output = QFileInfo(script).absolutePath();
    new E2eDriver(app, steps, output);
    return true;
}

#endif
