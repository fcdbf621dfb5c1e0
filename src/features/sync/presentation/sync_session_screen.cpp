#include "features/sync/presentation/sync_session_screen.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_session/sync_session_service.h"
#include "core/utils/log.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sync/presentation/refused_entry_ways_out.h"
#include "shared/utils/count_text.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/brenmo_spinner.h"
#include "shared/widgets/centered_column.h"
#include "shared/widgets/icon_in_circle.h"
#include "shared/widgets/line_clamp_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr QRgb kGreen700 = 0xFF388E3C;
constexpr QRgb kGreen600 = 0xFF43A047;
constexpr QRgb kOrange700 = 0xFFF57C00;
constexpr QRgb kOutline = 0xFFB7C0BC;
constexpr int kColumnWidth = 560;

QString plural(qint64 n, const QString &word) { return countText(n, word, word + QLatin1Char('s')); }

QList<SyncStepStatus> stepsOf(const SyncSessionState &state) {
    return std::visit(
        [](const auto &s) -> QList<SyncStepStatus> {
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, SyncSessionIdle>) return pendingSyncSteps();
            else return s.steps;
        },
        state);
}

AppIcon heroIcon(const SyncSessionState &state) {
    if (const auto *success = std::get_if<SyncSessionSuccess>(&state))
        return success->isPartial() ? AppIcon::warning : AppIcon::checkCircle;
    if (std::holds_alternative<SyncSessionFailed>(state)) return AppIcon::errorCircle;
    return AppIcon::sync;
}

// What the hero icon shows, in words.
QString heroIconName(const SyncSessionState &state) {
    if (const auto *success = std::get_if<SyncSessionSuccess>(&state))
        return success->isPartial() ? QStringLiteral("Completado con avisos") : QStringLiteral("Completado");
    if (std::holds_alternative<SyncSessionFailed>(state)) return QStringLiteral("Error");
    return QStringLiteral("Sincronizando");
}

// The hero icon in a lightly tinted circle.
QPixmap heroBadge(AppIcon icon, const QColor &color, qreal ratio) {
    QColor tint = color;
    tint.setAlpha(0x1F);
    return iconInCircle(icon, color, tint, 88, 44, ratio);
}

QLabel *plainLabel(const QFont &font, QWidget *parent, const char *name) {
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The column in the middle of the page: as wide as it may be up to its own width.
class Column : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {kColumnWidth, QWidget::sizeHint().height()}; }
};

}  // namespace

// One step on a rounded panel: its status icon, its label and, when it has one, its message.
class SyncStepRow : public QFrame {
    static constexpr int kMessageLines = 12;

public:
    SyncStepRow(SyncStep step, QWidget *parent) : QFrame(parent) {
        setObjectName(QStringLiteral("sync_step_") + syncStepName(step));
        setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #E1E5E2;"
                                     " border-radius: 12px; }")
                          .arg(objectName()));
        const TextTheme theme = AppTypography::textTheme();
        m_icons = new QStackedWidget(this);
        m_icons->setFixedSize(22, 22);
        m_icon = new QLabel(m_icons);
        m_icon->setObjectName(QStringLiteral("sync_step_status"));
        m_icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        m_spinner = new BrenmoSpinner(18, 2.2, QColor::fromRgba(AppTheme::kPrimary), m_icons);
        m_spinner->setObjectName(QStringLiteral("sync_step_status"));
        m_spinner->setAccessibleName(QStringLiteral("En curso"));
        m_icons->addWidget(m_icon);
        m_icons->addWidget(m_spinner);
        m_label = new QLabel(syncStepLabel(step), this);
        m_label->setObjectName(QStringLiteral("sync_step_label"));
        m_label->setTextFormat(Qt::PlainText);
        m_label->setFont(theme.bodyMedium.font());
        // A step says its failure whole: as many lines as it takes at any width.
        m_message = new LineClampLabel(kMessageLines, this);
        m_message->setObjectName(QStringLiteral("sync_step_message"));
        m_message->setFont(theme.bodySmall.font());
        auto *texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        texts->addWidget(m_label);
        texts->addWidget(m_message);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(12);
        row->addWidget(m_icons, 0, Qt::AlignTop);
        row->addLayout(texts, 1);
    }

    void display(const SyncStepStatus &status) {
        if (m_shown && *m_shown == status) return;
        m_shown = status;
        const qreal ratio = devicePixelRatioF();
        switch (status.result) {
        case StepResult::pending:
            m_icon->setPixmap(AppIcons::pixmap(AppIcon::circleOutline, QColor::fromRgba(kOutline), 22, ratio));
            break;
        case StepResult::running: break;
        case StepResult::done:
            m_icon->setPixmap(AppIcons::pixmap(AppIcon::checkCircleFilled, QColor::fromRgba(kGreen600), 22, ratio));
            break;
        case StepResult::failed:
            m_icon->setPixmap(AppIcons::pixmap(AppIcon::errorFilled, QColor::fromRgba(AppTheme::kError), 22, ratio));
            break;
        }
        m_icons->setCurrentWidget(status.result == StepResult::running ? static_cast<QWidget *>(m_spinner) : m_icon);
        m_icon->setProperty("result", int(status.result));
        // The icon alone tells the step's state: screen readers get it in words.
        m_icon->setAccessibleName(status.result == StepResult::done     ? QStringLiteral("Completado")
                                  : status.result == StepResult::failed ? QStringLiteral("Error")
                                                                        : QStringLiteral("Pendiente"));
        QFont font = m_label->font();
        font.setWeight(status.result == StepResult::running ? QFont::DemiBold : QFont::Normal);
        m_label->setFont(font);
        const QRgb labelColor = status.result == StepResult::pending ? AppTheme::kHint : AppTheme::kText;
        m_label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                                   .arg(QColor::fromRgba(labelColor).name()));
        const QString message = withoutErrorKind(status.message.value_or(QString()));
        // Shown first: a hidden label's height does not reach the layouts.
        m_message->setVisible(!message.isEmpty());
        m_message->setFullText(message);
        const QRgb messageColor = status.result == StepResult::failed ? AppTheme::kError : AppTheme::kHint;
        m_message->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                                     .arg(QColor::fromRgba(messageColor).name()));
    }

private:
    QStackedWidget *m_icons;
    QLabel *m_icon;
    BrenmoSpinner *m_spinner;
    QLabel *m_label;
    LineClampLabel *m_message;
    std::optional<SyncStepStatus> m_shown;
};

QString SyncSessionScreen::heroTitle(const SyncSessionState &state) {
    if (std::holds_alternative<SyncSessionIdle>(state)) return QStringLiteral("Preparando sincronización");
    if (std::holds_alternative<SyncSessionRunning>(state)) return QStringLiteral("Sincronizando…");
    if (const auto *success = std::get_if<SyncSessionSuccess>(&state))
        return success->isPartial() ? QStringLiteral("Sincronización parcial") : QStringLiteral("¡Listo!");
    return QStringLiteral("Sincronización falló");
}

QString SyncSessionScreen::heroSubtitle(const SyncSessionState &state) {
    if (std::holds_alternative<SyncSessionIdle>(state)) return QStringLiteral("Conectando con el servidor…");
    if (const auto *running = std::get_if<SyncSessionRunning>(&state)) {
        if (running->currentIndex < 0 || running->currentIndex >= running->steps.size())
            return QStringLiteral("Conectando…");
        return syncStepLabel(running->steps[running->currentIndex].step);
    }
    if (const auto *success = std::get_if<SyncSessionSuccess>(&state)) {
        const qint64 seconds = success->duration.count() / 1000;
        QString text = seconds < 1 ? QStringLiteral("Tomó menos de un segundo.")
                                   : QStringLiteral("Tomó ") + plural(seconds, QStringLiteral("segundo")) + QLatin1Char('.');
        if (success->uploadedCount >= 1)
            text += QStringLiteral(" Subiste ") + plural(success->uploadedCount, QStringLiteral("cambio")) +
                    QLatin1Char('.');
        if (success->failedAtEnd > 0)
            text += success->failedAtEnd == 1
                        ? QStringLiteral(" 1 cambio no se subió.")
                        : QStringLiteral(" %1 cambios no se subieron.").arg(success->failedAtEnd);
        if (success->blockedAtEnd > 0)
            text += success->blockedAtEnd == 1
                        ? QStringLiteral(" Hay 1 cambio bloqueado por revisar.")
                        : QStringLiteral(" Hay %1 cambios bloqueados por revisar.").arg(success->blockedAtEnd);
        return text;
    }
    const auto &failed = std::get<SyncSessionFailed>(state);
    return failed.requiresReLogin ? QStringLiteral("Vamos a iniciar sesión otra vez.") : withoutErrorKind(failed.message);
}

QColor SyncSessionScreen::heroColor(const SyncSessionState &state) {
    if (const auto *success = std::get_if<SyncSessionSuccess>(&state))
        return QColor::fromRgba(success->isPartial() ? kOrange700 : kGreen700);
    if (std::holds_alternative<SyncSessionFailed>(state)) return QColor::fromRgba(AppTheme::kError);
    return QColor::fromRgba(AppTheme::kPrimary);
}

SyncSessionScreen::SyncSessionScreen(QString target, QString cancel, Router *router, int leaveDelayMs,
                                     QWidget *parent)
    : QWidget(parent),
      m_target(std::move(target)),
      m_cancel(std::move(cancel)),
      m_router(router),
      m_leaveDelayMs(leaveDelayMs) {
    setObjectName(QStringLiteral("sync_session_screen"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    Router::setRefusesBack(this);

    const TextTheme theme = AppTypography::textTheme();
    auto *column = new Column;
    column->setObjectName(QStringLiteral("sync_session_column"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 32, 24, 32);
    layout->setSpacing(0);

    m_heroIcon = new QLabel(column);
    m_heroIcon->setObjectName(QStringLiteral("sync_session_hero_icon"));
    layout->addWidget(m_heroIcon, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    m_title = plainLabel(theme.headlineSmall.withWeight(700).font(), column, "sync_session_title");
    m_title->setStyleSheet(QStringLiteral("color: #0F1F1A;"));
    layout->addWidget(m_title);
    layout->addSpacing(8);
    m_subtitle = plainLabel(theme.bodyMedium.font(), column, "sync_session_subtitle");
    m_subtitle->setStyleSheet(QStringLiteral("color: #8A9590;"));
    layout->addWidget(m_subtitle);
    layout->addSpacing(24);

    // What the server refused for good, once a run ended with such work: each record and its ways
    // out, above the steps so it is in sight without scrolling.
    m_refused = new QWidget(column);
    m_refused->setObjectName(QStringLiteral("sync_session_refused"));
    auto *refused = new QVBoxLayout(m_refused);
    refused->setContentsMargins(0, 0, 0, 20);
    refused->setSpacing(6);
    auto *refusedTitle = new QLabel(QStringLiteral("Cambios que el servidor rechazó"), m_refused);
    refusedTitle->setObjectName(QStringLiteral("sync_session_refused_title"));
    refusedTitle->setFont(theme.titleSmall.font());
    refused->addWidget(refusedTitle);
    auto *refusedHint = new QLabel(QStringLiteral("No se enviarán tal como están. Resuélvelos aquí o más tarde desde el "
                                                  "menú, en «Sincronizar datos»."),
                                   m_refused);
    refusedHint->setWordWrap(true);
    refusedHint->setStyleSheet(QStringLiteral("color: #8A9590;"));
    refused->addWidget(refusedHint);
    m_refusedLines = new QWidget(m_refused);
    auto *lines = new QVBoxLayout(m_refusedLines);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    refused->addWidget(m_refusedLines);
    m_refused->hide();
    layout->addWidget(m_refused);

    auto *steps = new QVBoxLayout;
    steps->setSpacing(6);
    for (SyncStep step : kSyncSteps) {
        auto *row = new SyncStepRow(step, column);
        m_rows.append(row);
        steps->addWidget(row);
    }
    layout->addLayout(steps);

    // The footer stays in sight under the scrolling steps: twelve steps fill a laptop's window, and
    // a failed run's way out must not lie below the fold. It keeps the column's width.
    auto *footer = new Column;
    footer->setObjectName(QStringLiteral("sync_session_footer"));
    auto *footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(24, 12, 24, 20);
    footerLayout->setSpacing(0);

    // Failed, not for a new sign-in: leave without the run, or run again.
    m_failedFooter = new QWidget(footer);
    m_failedFooter->setObjectName(QStringLiteral("sync_session_failed_footer"));
    auto *buttons = new QHBoxLayout(m_failedFooter);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    auto *continueButton = new BrenmoButton(QStringLiteral("Continuar sin sincronizar"), [this] { onCancel(); },
                                            m_failedFooter);
    continueButton->setObjectName(QStringLiteral("sync_session_continue"));
    continueButton->setOutlined(true);
    auto *retry = new BrenmoButton(QStringLiteral("Reintentar"), [this] { onRetry(); }, m_failedFooter);
    retry->setObjectName(QStringLiteral("sync_session_retry"));
    retry->setIcon(AppIcon::refresh);
    buttons->addWidget(continueButton, 1);
    buttons->addWidget(retry, 1);
    footerLayout->addWidget(m_failedFooter);

    // Succeeded with refused work in sight: the page stays until the person goes on.
    m_doneFooter = new QWidget(footer);
    m_doneFooter->setObjectName(QStringLiteral("sync_session_done_footer"));
    auto *doneRow = new QHBoxLayout(m_doneFooter);
    doneRow->setContentsMargins(0, 0, 0, 0);
    auto *done = new BrenmoButton(QStringLiteral("Continuar"), [this] {
        if (m_router) m_router->go(m_target);
    }, m_doneFooter);
    done->setObjectName(QStringLiteral("sync_session_done"));
    doneRow->addWidget(done, 1);
    m_doneFooter->hide();
    footerLayout->addWidget(m_doneFooter);

    // Running: leave while it goes on (the run itself is not stopped).
    m_cancelRunning = new QPushButton(QStringLiteral("Cancelar y continuar sin sincronizar"), footer);
    m_cancelRunning->setObjectName(QStringLiteral("sync_session_cancel"));
    m_cancelRunning->setFlat(true);
    m_cancelRunning->setCursor(Qt::PointingHandCursor);
    m_cancelRunning->setProperty("variant", "text");
    m_cancelRunning->setStyleSheet(QStringLiteral("QPushButton:focus { text-decoration: underline; }"));
    connect(m_cancelRunning, &QPushButton::clicked, this, [this] { onCancel(); });
    footerLayout->addWidget(m_cancelRunning, 0, Qt::AlignHCenter);
    installCenteredColumn(this, column);
    auto *footerRow = new QHBoxLayout;
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->addStretch(1);
    footerRow->addWidget(footer);
    footerRow->addStretch(1);
    // The steps give up room before the footer does.
    footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *page = static_cast<QVBoxLayout *>(QWidget::layout());
    page->setStretch(0, 1);
    page->addLayout(footerRow);
    // The scrolling frame is a Tab stop of its own (the arrows scroll the steps): it carries the
    // screen's name, so a screen reader does not announce a nameless pane.
    if (auto *scroll = findChild<QScrollArea *>()) scroll->setAccessibleName(QStringLiteral("Sincronización"));

    try {
        m_service = sl.get<SyncSessionService>();
    } catch (const std::exception &e) {
        LOG_WARN("SyncSessionScreen") << "servicio no disponible: " << e.what();
    }
    if (sl.isRegistered<SyncEngine>()) m_engine = sl.get<SyncEngine>();
    if (m_service) {
        connect(m_service.get(), &SyncSessionService::stateChanged, this,
                [this](const SyncSessionState &state) { onState(state); });
        // A run going on is followed; the outcome of an earlier one is not shown as this one's,
        // since the run about to start replaces it.
        const SyncSessionState &current = m_service->currentState();
        display(std::holds_alternative<SyncSessionRunning>(current) ? current : SyncSessionState(SyncSessionIdle{}));
    } else {
        display(SyncSessionIdle{});
    }
}

SyncSessionScreen::~SyncSessionScreen() = default;

void SyncSessionScreen::setAuthBloc(AuthBloc *auth) { m_auth = auth; }

void SyncSessionScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_started) return;
    m_started = true;
    runOnce(m_manual);
}

QCoro::Task<> SyncSessionScreen::runOnce(bool manual) {
    // Held by the task, not by the screen: the run goes on if the screen goes first.
    std::shared_ptr<SyncSessionService> service = m_service;
    if (!service || service->isRunning()) co_return;
    co_await service->run(manual);
}

void SyncSessionScreen::display(const SyncSessionState &state) {
    const QColor color = heroColor(state);
    m_heroIcon->setPixmap(heroBadge(heroIcon(state), color, devicePixelRatioF()));
    m_heroIcon->setProperty("icon", int(heroIcon(state)));
    m_heroIcon->setAccessibleName(heroIconName(state));
    m_title->setText(heroTitle(state));
    m_subtitle->setText(heroSubtitle(state));
    const QList<SyncStepStatus> steps = stepsOf(state);
    for (int i = 0; i < m_rows.size() && i < steps.size(); ++i) m_rows[i]->display(steps[i]);
    const auto *failed = std::get_if<SyncSessionFailed>(&state);
    const bool showFailed = failed && !failed->requiresReLogin;
    const bool failedAppears = showFailed && m_failedFooter->isHidden();
    m_failedFooter->setVisible(showFailed);
    m_cancelRunning->setVisible(std::holds_alternative<SyncSessionRunning>(state));
    // Only a run that ended with blocked work lists it; any other state has nothing refused in sight.
    const auto *success = std::get_if<SyncSessionSuccess>(&state);
    if (!success || success->blockedAtEnd == 0) {
        ++m_refusedLoads;
        m_refused->hide();
        m_doneFooter->hide();
    }
    // The way out that just appeared takes the focus the hidden cancel button had, so Enter or
    // Tab from the keyboard still reach a control.
    if (failedAppears && isVisible())
        if (auto *first = m_failedFooter->findChild<QWidget *>(QStringLiteral("sync_session_continue")))
            first->setFocus(Qt::OtherFocusReason);
}

void SyncSessionScreen::onState(const SyncSessionState &state) {
    display(state);
    if (const auto *success = std::get_if<SyncSessionSuccess>(&state)) {
        if (success->blockedAtEnd > 0 && m_engine) loadRefused(/*leaveWhenNone=*/true);
        else onSuccess();
    } else if (const auto *failed = std::get_if<SyncSessionFailed>(&state); failed && failed->requiresReLogin) {
        onReLogin();
    }
}

void SyncSessionScreen::onSuccess() {
    if (m_leaving) return;
    m_leaving = true;
    QTimer::singleShot(m_leaveDelayMs, this, [this] {
        // Only while this screen is still the one on show: a page already left must not navigate.
        if (m_router && m_router->currentPage() == this) m_router->go(m_target);
    });
}

QCoro::Task<> SyncSessionScreen::loadRefused(bool leaveWhenNone) {
    const int load = ++m_refusedLoads;
    QPointer<SyncSessionScreen> self(this);
    std::shared_ptr<SyncEngine> engine = m_engine;
    QList<RefusedSyncEntry> refused;
    try {
        refused = co_await engine->refusedEntries();
    } catch (const std::exception &error) {
        LOG_DEBUG("SyncSessionScreen") << "cambios rechazados: " << error.what();
    }
    if (!self || load != m_refusedLoads) co_return;
    const QList<QWidget *> old = m_refusedLines->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : old) child->deleteLater();
    auto *layout = static_cast<QVBoxLayout *>(m_refusedLines->layout());
    for (const RefusedSyncEntry &entry : refused) {
        auto resolve = [this, entry](RefusedWayOut way) { resolveRefused(entry, way); };
        addRefusedEntryLine(m_refusedLines, layout, entry, resolve);
    }
    m_refused->setVisible(!refused.isEmpty());
    // The hero counts what is still blocked, as the list under the steps shows it.
    if (m_service)
        if (const auto *success = std::get_if<SyncSessionSuccess>(&m_service->currentState())) {
            SyncSessionSuccess now = *success;
            now.blockedAtEnd = int(refused.size());
            m_subtitle->setText(heroSubtitle(now));
        }
    if (refused.isEmpty() && leaveWhenNone) {
        onSuccess();
        co_return;
    }
    const bool appears = m_doneFooter->isHidden();
    m_doneFooter->show();
    if (appears && isVisible())
        if (auto *done = m_doneFooter->findChild<QWidget *>(QStringLiteral("sync_session_done")))
            done->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> SyncSessionScreen::resolveRefused(RefusedSyncEntry entry, RefusedWayOut way) {
    QPointer<SyncSessionScreen> self(this);
    std::shared_ptr<SyncEngine> engine = m_engine;
    if (!engine || !askRefusedWayOut(window(), entry, way) || !self) co_return;
    QString failure;
    try {
        co_await takeRefusedWayOut(engine, entry, way);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) co_return;
    if (failure.isEmpty()) showBrenmoSnackbar(this, refusedWayOutDone(entry, way), SnackbarType::success);
    else showBrenmoSnackbar(this, failure, SnackbarType::error);
    loadRefused(/*leaveWhenNone=*/false);
}

void SyncSessionScreen::onReLogin() {
    if (m_leaving) return;
    m_leaving = true;
    // After this frame: the state that asked for it is drawn first.
    QTimer::singleShot(0, this, [this] {
        AuthBloc *auth = m_auth ? m_auth.data() : nullptr;
        if (!auth) {
            if (LirvaneApp *app = LirvaneApp::of(this)) auth = app->authBloc();
        }
        if (!auth) {
            LOG_WARN("SyncSessionScreen") << "sin estado de sesión para pedir un nuevo inicio de sesión";
            return;
        }
        auth->add(AuthSessionExpired{AuthBloc::kSessionExpiredMessage});
    });
}

void SyncSessionScreen::onRetry() {
    if (!m_service || m_service->isRunning()) return;
    runOnce(true);
}

void SyncSessionScreen::onCancel() {
    if (m_service) m_service->reset();
    if (m_router) m_router->go(m_cancel);
}
