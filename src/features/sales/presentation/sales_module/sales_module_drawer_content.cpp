/*
 * Shows the sales menu as a scrolling column whose sync entry reports the age of the last sync,
 * the queued work and its health by colour. The widgets are built once, on the first bind or show;
 * live updates run only between a show and a hide. Engine status passes through takeCounts into
 * the three counts, which refreshSyncRow turns into subtitle, pill and accent, while two
 * coroutines fetch the tooltip's reasons and the lines for work that needs a decision. Those
 * coroutines number their runs so that a slow, older answer can't overwrite a newer one. The ways
 * out of a stuck entry ask first where data would change hands, then share runWayOut for the
 * result message.
 */
#include "features/sales/presentation/sales_module/sales_module_drawer_content.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/theme/app_theme.h"
#include "features/auth/presentation/auth_bloc.h"
#include "core/di/service_locator.h"
#include "core/network/connectivity_gateway.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_entry_text.h"
#include "core/utils/log.h"
#include "core/utils/clock.h"
#include "features/sales/presentation/sales_module/sales_module_menu.h"
#include "services/dialogs.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_snackbar.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr QRgb kSyncTeal = 0xFF0F766E;
constexpr QRgb kSyncAmber = 0xFFD97706;
constexpr QRgb kSyncRed = 0xFFE5484D;
// 900 seconds, compared strictly: a sync 899 seconds old is still fresh, one of 900 is not.
constexpr qint64 kFreshSyncSeconds = 15 * 60;
}  // namespace

SalesModuleDrawerContent::SalesModuleDrawerContent(bool inDrawer, QWidget *parent)
    : QWidget(parent), m_inDrawer(inDrawer) {
    setObjectName(QStringLiteral("sales_module_drawer_content"));
    // Only the interval is set here; subscribe starts the timer, so a widget that isn't shown does
    // no periodic work.
    m_repaintTimer.setInterval(kRepaintIntervalMs);
    // Its only effect: the age text and the colour follow the clock.
    connect(&m_repaintTimer, &QTimer::timeout, this, &SalesModuleDrawerContent::refreshSyncRow);
}

// Drops the connections while the members their slots use still exist; QObject's own destructor
// would do it only after those members are gone.
SalesModuleDrawerContent::~SalesModuleDrawerContent() { unsubscribe(); }

// The first call also builds the widgets. A later one only swaps the services and clears
// m_resolved, so that gaps are filled again; the engine and connectivity signals move to the new
// services at the next subscribe, that is, on the next show.
void SalesModuleDrawerContent::bind(Services services) {
    m_services = std::move(services);
    m_resolved = false;
    if (m_built) return;
    build();
}

// Fills only what bind left empty, so given services win over those of the app and the locator. It
// runs once per bind: m_resolved makes the repeated calls from build and subscribe cheap.
void SalesModuleDrawerContent::resolveServices() {
    if (m_resolved) return;
    m_resolved = true;
    if (!m_services.auth || !m_services.router) {
        if (auto *app = LirvaneApp::of(this)) {
            if (!m_services.auth) m_services.auth = app->authBloc();
            if (!m_services.router) m_services.router = app->router();
        }
    }
    if (!m_services.engine && sl.isRegistered<SyncEngine>()) m_services.engine = sl.get<SyncEngine>();
    if (!m_queue && sl.isRegistered<SyncQueueDao>()) m_queue = sl.get<SyncQueueDao>();
    if (!m_services.connectivity && sl.isRegistered<ConnectivityGateway>()) {
        m_services.connectivity = sl.get<ConnectivityGateway>();
    }
    if (!m_services.clock) m_services.clock = std::make_shared<SystemClock>();
}

// Services are resolved before the rows because placing a row already needs the sign-in holder.
// The closing refreshSyncRow gives the sync entry its first text, even before a show has
// subscribed to the engine.
void SalesModuleDrawerContent::build() {
    resolveServices();
    m_built = true;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("drawer_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("drawer_list"));
    list->setStyleSheet(QStringLiteral("#drawer_list { background: white; }"));
    scroll->setWidget(list);
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(12, 0, 12, 16);
    layout->setSpacing(2);

    auto *heading = new QLabel(QStringLiteral("Ventas"), list);
    heading->setObjectName(QStringLiteral("drawer_heading"));
    heading->setContentsMargins(12, 0, 0, 8);
    heading->setStyleSheet(QStringLiteral("color: #0F1F1A; font-size: 20px; font-weight: 700;"));
    layout->addWidget(heading);

    for (const salesmenu::Entry &entry : salesmenu::entries(/*inDrawer=*/true)) {
        if (entry.separatorBefore) {
            layout->addSpacing(6);
            layout->addWidget(salesmenu::separator(QStringLiteral("drawer_separator"), list));
            layout->addSpacing(6);
        }
        auto *row = salesmenu::rowFor(entry, /*withSubtitle=*/true, QStringLiteral("_row"));
        // The sync row is kept in m_syncRow because its text, tooltip and tab order change later;
        // the other rows stay as built.
        if (entry.action == salesmenu::Action::sync) {
            m_syncRow = row;
            row->setMinimumHeight(56);
        }
        // The entry is copied into the handler, since the loop's list is gone by the time of a
        // click, while m_services is read at the click and so follows a later bind.
        connect(row, &QPushButton::clicked, this, [this, entry] {
            // Sync branches off before closeRequested because offline it has to leave the drawer
            // open for its warning.
            if (entry.action == salesmenu::Action::sync) {
                runManualSync();
                return;
            }
            // Close the drawer first, then act; the sign-out asks over the window, as the drawer
            // is gone by then.
            emit closeRequested();
            salesmenu::navigate(entry, m_services.router, m_services.auth, this);
        });
        layout->addWidget(salesmenu::placed(entry, row, m_services.auth, list));
        if (entry.action == salesmenu::Action::sync) {
            // An empty, hidden holder directly under the sync row; loadStuckOpenings fills it and
            // decides whether it shows.
            m_stuckOpenings = new QWidget(list);
            m_stuckOpenings->setObjectName(QStringLiteral("stuck_openings"));
            auto *stuckLayout = new QVBoxLayout(m_stuckOpenings);
            stuckLayout->setContentsMargins(12, 4, 12, 4);
            stuckLayout->setSpacing(6);
            m_stuckOpenings->setVisible(false);
            layout->addWidget(m_stuckOpenings);
        }
    }
    auto *note = new QLabel(QStringLiteral("Emparejar térmica (Android) o ver requisitos en PC"), list);
    note->setObjectName(QStringLiteral("drawer_printer_note"));
    note->setWordWrap(true);
    note->setContentsMargins(12, 12, 12, 0);
    note->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px;"));
    layout->addWidget(note);
    layout->addStretch(1);
    refreshSyncRow();
}

void SalesModuleDrawerContent::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Covers a widget shown without a bind: it builds now, with services from the app and the
    // locator.
    if (!m_built) build();
    subscribe();
}

void SalesModuleDrawerContent::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    unsubscribe();
}

// Reads the current state first and then connects, because the signals report only later changes.
// The last refresh covers the time that passed while hidden, and also the case without an engine.
void SalesModuleDrawerContent::subscribe() {
    resolveServices();
    // Show events can come without a hide between them; clearing first keeps each signal connected
    // once.
    unsubscribe();
    if (const auto &engine = m_services.engine) {
        m_lastSync = engine->lastSync();
        // The last counts read, also while a drain runs or after it reported an error.
        takeCounts(engine->queueCounts());
        m_subscriptions << connect(engine.get(), &SyncEngine::lastSyncChanged, this,
                                   [this](const std::optional<QDateTime> &lastSync) {
                                       m_lastSync = lastSync;
                                       refreshSyncRow();
                                   });
        m_subscriptions << connect(engine.get(), &SyncEngine::statusChanged, this, &SalesModuleDrawerContent::applyStatus);
    }
    if (const auto &connectivity = m_services.connectivity) {
        m_subscriptions << connect(connectivity.get(), &ConnectivityGateway::onConnectivityChanged, this,
                                   &SalesModuleDrawerContent::refreshSyncRow);
    }
    m_repaintTimer.start();
    refreshSyncRow();
}

// Can be called repeatedly: with no connections left it just stops a stopped timer. Signals missed
// from here on are made up for by the fresh read in subscribe.
void SalesModuleDrawerContent::unsubscribe() {
    m_repaintTimer.stop();
    for (const auto &connection : std::as_const(m_subscriptions)) disconnect(connection);
    m_subscriptions.clear();
}

void SalesModuleDrawerContent::applyStatus(const SyncStatus &status) {
    // A run in progress, or its outcome, leaves the counts at their last idle values.
    const auto *idle = std::get_if<SyncIdle>(&status);
    if (!idle) return;
    takeCounts(*idle);
    refreshSyncRow();
}

// Sorts the engine's counts into three groups that don't overlap. Retrying entries are taken out
// of pending and put with the failures: pending 5, retrying 2, failed 1 and blocked 1 become
// m_pending 3, m_failed 3 and m_blocked 1. The lower bound of zero keeps pending from going
// negative when retrying is the larger number.
void SalesModuleDrawerContent::takeCounts(const SyncIdle &counts) {
    const int failed = counts.failedCount + counts.retryingCount;
    const bool changed = failed != m_failed || counts.blockedCount != m_blocked;
    m_pending = std::max(0, counts.pendingCount - counts.retryingCount);
    m_failed = failed;
    m_blocked = counts.blockedCount;
    // Read again whenever something did not go: the reasons may change with the same counts.
    if (changed || m_failed + m_blocked > 0 || m_pending > 0) loadReasons();
    // The changed test matters when the last failure clears: both counts are then zero, and this
    // one more load empties and hides the holder.
    if (changed || m_failed + m_blocked > 0) loadStuckOpenings();
}

// Rebuilds the lines under the sync row from scratch. Each call takes the next number, so if call
// 4 returns after call 5 has started, it stops before touching the widgets.
QCoro::Task<> SalesModuleDrawerContent::loadStuckOpenings() {
    const int load = ++m_stuckLoads;
    QPointer<SalesModuleDrawerContent> self(this);
    std::shared_ptr<SyncEngine> engine = m_services.engine;
    QList<StuckShiftOpening> stuck;
    QList<RefusedSyncEntry> refused;
    // With nothing failed or blocked both lists stay empty, and the code below just removes the
    // old lines and hides the holder.
    if (engine && m_failed + m_blocked > 0) {
        // A failed read is only logged: openings already fetched are still shown when the refused
        // entries can't be read.
        try {
            stuck = co_await engine->stuckShiftOpenings();
            if (m_blocked > 0) refused = co_await engine->refusedEntries();
        } catch (const std::exception &error) {
            LOG_DEBUG("SalesModuleDrawerContent") << "aperturas sin enviar: " << error.what();
        }
    }
    // Only what the till can settle gets a line here; an opening has its own ways out above.
    refused.erase(std::remove_if(refused.begin(), refused.end(),
                                 [](const RefusedSyncEntry &entry) {
                                     return entry.loss.isEmpty() && !entry.carryTargetId;
                                 }),
                  refused.end());
    if (!self || load != m_stuckLoads || !m_stuckOpenings) co_return;
    // A button pressed from the keyboard goes with its line: the focus stays on the sync entry.
    if (m_syncRow && m_stuckOpenings->isAncestorOf(QApplication::focusWidget())) m_syncRow->setFocus();
    const QList<QWidget *> old = m_stuckOpenings->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    // Deleted later, not at once, so that a button whose click is still being delivered isn't
    // destroyed under it.
    for (QWidget *child : old) child->deleteLater();
    auto *layout = static_cast<QVBoxLayout *>(m_stuckOpenings->layout());
    // Start of the tab chain: sync row, then resend and join of the first opening, the same pair
    // of the next, and finally the refused entries' buttons. Each button is linked to the one
    // before it.
    QWidget *previous = m_syncRow;
    for (const StuckShiftOpening &opening : stuck) {
        const QString store =
            opening.storeName.isEmpty() ? QStringLiteral("su tienda") : QStringLiteral("«%1»").arg(opening.storeName);
        QString text = QStringLiteral("La apertura de turno de %1 no se pudo enviar: %2").arg(store, opening.reason);
        if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
        // With nothing waiting, neither sentence is added; the singular needs its own wording
        // because the verb changes too.
        if (opening.waiting == 1) text += QStringLiteral(" 1 cambio de su turno espera a que se envíe.");
        else if (opening.waiting > 1)
            text += QStringLiteral(" %1 cambios de su turno (ventas, devoluciones, retiros o su cierre) esperan a que se "
                                   "envíe.").arg(opening.waiting);
        auto *label = new QLabel(text, m_stuckOpenings);
        label->setObjectName(QStringLiteral("stuck_opening_text"));
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: #B42318; font-size: 12px;"));
        layout->addWidget(label);
        auto *resend = new QPushButton(QStringLiteral("Enviar de nuevo"), m_stuckOpenings);
        resend->setObjectName(QStringLiteral("stuck_opening_resend"));
        // The id is copied because the list of openings ends with this coroutine, while the button
        // lives on.
        connect(resend, &QPushButton::clicked, this, [this, id = opening.entryId] { resendOpening(id); });
        auto *join = new QPushButton(QStringLiteral("Unirse al turno abierto del servidor"), m_stuckOpenings);
        join->setObjectName(QStringLiteral("stuck_opening_join"));
        connect(join, &QPushButton::clicked, this, [this, opening] { joinServerShift(opening); });
        for (QPushButton *button : {resend, join}) {
            button->setFocusPolicy(Qt::StrongFocus);
            // Inside a dialog a push button would otherwise become an automatic default and could
            // be pressed by Enter from another field.
            button->setAutoDefault(false);
            layout->addWidget(button);
            // Right after the sync entry in the keyboard's order, whenever they are built.
            if (previous) QWidget::setTabOrder(previous, button);
            previous = button;
        }
    }
    for (const RefusedSyncEntry &entry : refused) {
        // Holds its own copy of the entry, as the callback is used after the loop and the list are
        // gone.
        auto resolve = [this, entry](RefusedWayOut way) { resolveRefused(entry, way); };
        for (QPushButton *button : addRefusedEntryLine(m_stuckOpenings, layout, entry, resolve)) {
            if (previous) QWidget::setTabOrder(previous, button);
            previous = button;
        }
    }
    m_stuckOpenings->setVisible(!stuck.isEmpty() || !refused.isEmpty());
}

// The entry is taken by value so that it outlives the clicked button and its line. After the
// question, self is tested as well as the answer, because the drawer may have been destroyed while
// it was open.
QCoro::Task<> SalesModuleDrawerContent::resolveRefused(RefusedSyncEntry entry, RefusedWayOut way) {
    QPointer<SalesModuleDrawerContent> self(this);
    std::shared_ptr<SyncEngine> engine = m_services.engine;
    if (!engine) co_return;
    const bool confirmed = askRefusedWayOut(window(), entry, way);
    if (!confirmed || !self) co_return;
    // Captures the engine and the data but not this, so the work can finish even if the drawer
    // goes away meanwhile.
    std::function<QCoro::Task<>()> action = [engine, entry, way]() -> QCoro::Task<> {
        co_await takeRefusedWayOut(engine, entry, way);
    };
    co_await runWayOut(std::move(action), refusedWayOutDone(entry, way));
}

// Runs a confirmed action and reports how it ended. The action is taken by value for a reason: a
// lambda coroutine reads its captures from the function object, which must therefore stay alive
// until the co_await returns.
QCoro::Task<> SalesModuleDrawerContent::runWayOut(std::function<QCoro::Task<>()> action, QString done) {
    QPointer<SalesModuleDrawerContent> self(this);
    QString failure;
    try {
        co_await action();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The outcome is shown only if the drawer still exists; the action itself has already run to
    // its end.
    if (!self) co_return;
    if (!failure.isEmpty()) {
        showBrenmoSnackbar(this, failure, SnackbarType::error);
        co_return;
    }
    showBrenmoSnackbar(this, done, SnackbarType::success);
    loadStuckOpenings();
}

// Hands the entry back to the engine without waiting for a result; the lines follow when a later
// idle status brings new counts.
void SalesModuleDrawerContent::resendOpening(qint64 entryId) {
    if (!online()) {
        showBrenmoSnackbar(this, QStringLiteral("Sin internet. Conéctate y vuelve a intentar."), SnackbarType::warning);
        return;
    }
    if (m_services.engine) m_services.engine->sendEntryAgain(entryId);
}

// Moves a shift whose opening didn't go out into the one open on the server, after a question that
// names the money left behind. Offline it stops before asking, so nobody confirms something that
// can't be sent.
QCoro::Task<> SalesModuleDrawerContent::joinServerShift(StuckShiftOpening opening) {
    QPointer<SalesModuleDrawerContent> self(this);
    std::shared_ptr<SyncEngine> engine = m_services.engine;
    if (!engine) co_return;
    if (!online()) {
        showBrenmoSnackbar(this, QStringLiteral("Sin internet. Conéctate y vuelve a intentar."), SnackbarType::warning);
        co_return;
    }
    const QString store =
        opening.storeName.isEmpty() ? QStringLiteral("esta tienda") : QStringLiteral("«%1»").arg(opening.storeName);
    const QString shiftLocalId = opening.shiftLocalId;
    // Decimals are held between 0 and 8 before formatting: 2 stays 2, 12 becomes 8 and -1 becomes
    // 0.
    const auto drawerMoney = [grid = std::clamp(opening.moneyDecimals, 0, 8)](double amount) {
        return Formatters::currency(amount, grid, QStringLiteral("$"));
    };
    // Said before, not after: what becomes of this till's float and, for a shift closed here, its count.
    const QString question =
        opening.closedHere
            ? QStringLiteral("El servidor no recibió la apertura de este turno, que ya cerraste en esta caja. Si te "
                             "unes al turno que el servidor tiene abierto en %1, las ventas, devoluciones y retiros de "
                             "este turno pasan a ese turno, que sigue abierto en la otra caja: tu cierre no lo cierra. "
                             "El fondo inicial de esta caja (%2) y tu conteo de cierre (%3) no se envían y quedan solo "
                             "en el historial de esta caja. ¿Unirte a ese turno?")
                  .arg(store, drawerMoney(opening.openingCash),
                       opening.countedCash ? drawerMoney(*opening.countedCash) : QStringLiteral("sin contar"))
            : QStringLiteral("El servidor no recibió la apertura de este turno. Si te unes al turno que el servidor "
                             "tiene abierto en %1, las ventas, devoluciones, retiros y el cierre de este turno se "
                             "registrarán en ese turno y seguirás vendiendo en él. El fondo inicial de esta caja (%2) no "
                             "se envía: cuenta el del turno del servidor. ¿Unirte a ese turno?")
                  .arg(store, drawerMoney(opening.openingCash));
    const bool confirmed = Dialogs::confirm(window(), QStringLiteral("Unirse al turno del servidor"), question,
                                            QStringLiteral("Cancelar"), QStringLiteral("Unirse al turno"));
    if (!confirmed || !self) co_return;
    std::function<QCoro::Task<>()> join = [engine, shiftLocalId]() -> QCoro::Task<> {
        co_await engine->joinServerShift(shiftLocalId);
    };
    co_await runWayOut(std::move(join), QStringLiteral("Te uniste al turno abierto del servidor: los cambios de tu "
                                                       "turno se envían a ese turno."));
}

// What did not go and why, one line each, for the sync row's tooltip; nothing when all went.
QCoro::Task<> SalesModuleDrawerContent::loadReasons() {
    // Has its own counter, apart from m_stuckLoads, so the two loads never cancel each other.
    const int load = ++m_reasonLoads;
    QPointer<SalesModuleDrawerContent> self(this);
    std::shared_ptr<SyncQueueDao> queue = m_queue;
    std::shared_ptr<SyncEngine> engine = m_services.engine;
    // Copied before the first co_await, since members may be read afterwards only once self has
    // been checked.
    const bool waiting = m_pending > 0;
    QStringList lines;
    if (queue && m_failed + m_blocked > 0) {
        QList<BlockedSyncEntry> entries;
        try {
            // Failed, retrying and blocked entries are appended in this order, so if one read
            // throws, those fetched before it still give their lines.
            entries = co_await queue->getFailedEntries();
            entries += co_await queue->getRetryingEntries();
            entries += co_await queue->getBlockedEntries();
        } catch (const std::exception &error) {
            LOG_DEBUG("SalesModuleDrawerContent") << "motivos de los cambios sin subir: " << error.what();
        }
        for (const BlockedSyncEntry &entry : entries) {
            const QString reason = readableSyncError(entry.lastError.value_or(QString()));
            // An entry whose readable reason is empty gets no line, rather than a name followed by
            // nothing.
            if (!reason.isEmpty()) lines << syncEntryName(entry.entityType, entry.entityLocalId) + QStringLiteral(": ") + reason;
        }
    }
    // What waits behind other work goes only after it: each names what it waits for.
    if (engine && waiting) {
        QList<BlockedSyncEntry> held;
        try {
            held = co_await engine->heldBackEntries();
        } catch (const std::exception &error) {
            LOG_DEBUG("SalesModuleDrawerContent") << "cambios en espera: " << error.what();
        }
        for (const BlockedSyncEntry &entry : held)
            lines << syncEntryName(entry.entityType, entry.entityLocalId) + QStringLiteral(": ") +
                         entry.lastError.value_or(QStringLiteral("En espera."));
    }
    if (!self || load != m_reasonLoads || !m_syncRow) co_return;
    // Replaces the whole tooltip; with no lines the joined text is empty and Qt shows none.
    m_syncRow->setToolTip(lines.join(QLatin1Char('\n')));
}

// Without a connectivity gateway the answer is offline, so manual sync, resend and join all
// decline with the warning.
bool SalesModuleDrawerContent::online() const {
    return m_services.connectivity && m_services.connectivity->isOnline();
}

QDateTime SalesModuleDrawerContent::now() const {
    return m_services.clock ? m_services.clock->nowUtc() : QDateTime::currentDateTimeUtc();
}

// Blocked entries count as failures here, so a single one already turns the row red.
QColor SalesModuleDrawerContent::currentSyncAccent() const {
    return syncAccentColor(m_failed + m_blocked, m_lastSync, online(), now());
}

// Redraws the sync entry from the stored counts and the clock without asking the engine, so the
// timer can call it freely. Before build there is no row and it returns.
void SalesModuleDrawerContent::refreshSyncRow() {
    if (!m_syncRow) return;
    const QColor accent = currentSyncAccent();
    m_syncRow->setAccent(accent, accent, /*semiBold=*/true);
    QString subtitle = formatLastSync(m_lastSync, now());
    const QString note = queueNote(m_pending, m_failed, m_blocked);
    if (!note.isEmpty()) subtitle += QStringLiteral(" · ") + note;
    m_syncRow->setSubtitle(subtitle);
    // The pill adds up all three groups: 3 pending, 3 failed and 1 blocked show 7. At zero it is
    // removed instead of showing 0.
    const int queued = m_pending + m_failed + m_blocked;
    m_syncRow->setPill(queued >= 1 ? std::optional<int>(queued) : std::nullopt, accent);
}

void SalesModuleDrawerContent::runManualSync() {
    if (!online()) {
        // The drawer stays open: nothing else happens.
        showBrenmoSnackbar(this, QStringLiteral("Sin internet. Conéctate y vuelve a intentar."), SnackbarType::warning);
        return;
    }
    // Taken before the signal because closing may destroy this widget; after the emit only this
    // local is used, and it turns null if the router goes.
    QPointer<Router> router = m_services.router;
    emit closeRequested();
    if (router) router->push(QStringLiteral("/sync-session?manual=1"));
}

// Rounds down at each unit: 3700 seconds are 61 minutes and give "1h 1m", 7200 give "2h", and
// 90000 are 25 hours and give "1d". A last sync ahead of the clock gives negative seconds and
// falls into the first case, "hace unos segundos".
QString SalesModuleDrawerContent::formatLastSync(const std::optional<QDateTime> &lastSync, const QDateTime &now) {
    if (!lastSync) return QStringLiteral("Sin sincronizar todavía");
    const qint64 seconds = lastSync->secsTo(now);
    if (seconds < 30) return QStringLiteral("Última: hace unos segundos");
    if (seconds < 60) return QStringLiteral("Última: hace %1s").arg(seconds);
    const qint64 minutes = seconds / 60;
    if (minutes < 60) return QStringLiteral("Última: hace %1m").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours >= 24) return QStringLiteral("Última: hace %1d").arg(hours / 24);
    const qint64 restMinutes = minutes % 60;
    if (restMinutes == 0) return QStringLiteral("Última: hace %1h").arg(hours);
    return QStringLiteral("Última: hace %1h %2m").arg(hours).arg(restMinutes);
}

// The order of the tests is the rule. Failures win over everything; a till that never synced is
// amber even offline; offline with a known last sync is teal whatever its age; only online does
// the age decide.
QColor SalesModuleDrawerContent::syncAccentColor(int failedCount, const std::optional<QDateTime> &lastSync,
                                                 bool online, const QDateTime &now) {
    if (failedCount > 0) return QColor::fromRgba(kSyncRed);
    if (!lastSync) return QColor::fromRgba(kSyncAmber);
    if (!online) return QColor::fromRgba(kSyncTeal);
    if (lastSync->secsTo(now) < kFreshSyncSeconds) return QColor::fromRgba(kSyncTeal);
    return QColor::fromRgba(kSyncAmber);
}

// Joins just the groups that have something: counts 2, 0 and 1 give "2 ops en cola · 1 bloqueado —
// revisa el aviso". With all three at zero the result is empty, and refreshSyncRow then leaves out
// its separator too.
QString SalesModuleDrawerContent::queueNote(int pendingCount, int failedCount, int blockedCount) {
    QStringList parts;
    if (pendingCount >= 1)
        parts << QStringLiteral("%1 op%2 en cola").arg(pendingCount).arg(pendingCount == 1 ? QString() : QStringLiteral("s"));
    if (failedCount >= 1) parts << QStringLiteral("%1 con error — toca para reintentar").arg(failedCount);
    if (blockedCount >= 1)
        parts << (blockedCount == 1 ? QStringLiteral("1 bloqueado — revisa el aviso")
                                    : QStringLiteral("%1 bloqueados — revisa el aviso").arg(blockedCount));
    return parts.join(QStringLiteral(" · "));
}
