/*
 * Shows how long ago the last synchronisation was, as a coloured pill that opens the sync screen
 * when clicked. The constructor reads the current connectivity and last sync, then follows both
 * through signals, while a timer covers the passing of time. All three end in refresh(), which
 * updates label and tooltip and asks for a repaint. Label, colour and tooltip come from static
 * functions of the state and, where age matters, a given time.
 */
#include "features/sync/presentation/last_sync_badge.h"

#include "app/router/location.h"
#include "app/router/router.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_typography.h"
#include "core/network/connectivity_gateway.h"
#include "core/sync/sync_engine.h"
#include "features/sync/presentation/sync_sources.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

namespace {
constexpr int kIconSize = 14;
constexpr int kPadding = 10;
constexpr int kGap = 5;
constexpr int kHeight = 28;
const QString kOpenHint = QStringLiteral("Tocá para abrir Sincronización.");
}  // namespace

// Units are cut, not rounded: 59 s gives "<1min", 120 min "2h", 135 min "2h 15min", and 47 h "hace
// 1d". A last sync later than `now`, as after a clock change, gives negative seconds and so also
// "<1min".
QString LastSyncBadge::labelFor(const std::optional<QDateTime> &last, const QDateTime &now) {
    if (!last) return QStringLiteral("sin sync");
    const qint64 seconds = last->toUTC().secsTo(now.toUTC());
    if (seconds < 60) return QStringLiteral("<1min");
    const qint64 minutes = seconds / 60;
    if (minutes < 60) return QString::number(minutes) + QStringLiteral("min");
    const qint64 hours = minutes / 60;
    if (hours > 23) return QStringLiteral("hace ") + QString::number(hours / 24) + QStringLiteral("d");
    if (minutes == hours * 60) return QString::number(hours) + QStringLiteral("h");
    return QString::number(hours) + QStringLiteral("h ") + QString::number(minutes - hours * 60) + QStringLiteral("min");
}

// Being offline outranks age, so even a fresh sync shows red. Otherwise whole minutes decide: 2
// min 59 s counts as 2 and is green, 3 to 10 are grey, 11 to 60 amber, and 61 or more red.
QColor LastSyncBadge::colorFor(bool online, const std::optional<QDateTime> &last, const QDateTime &now) {
    if (!online) return QColor::fromRgba(kRed);
    if (!last) return QColor::fromRgba(kGrey);
    const qint64 minutes = last->toUTC().secsTo(now.toUTC()) / 60;
    if (minutes <= 2) return QColor::fromRgba(kGreen);
    if (minutes <= 10) return QColor::fromRgba(kGrey);
    if (minutes <= 60) return QColor::fromRgba(kAmber);
    return QColor::fromRgba(kRed);
}

// Without a sync the text is the same online and offline; the time is otherwise shown in the local
// zone.
QString LastSyncBadge::tooltipFor(bool online, const std::optional<QDateTime> &last) {
    if (!last) return QStringLiteral("Aún sin sincronizar. ") + kOpenHint;
    const QString time = last->toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    return (online ? QStringLiteral("Última sincronización: ") : QStringLiteral("Sin conexión. Última sync: ")) + time +
           QLatin1Char('\n') + kOpenHint;
}

QString LastSyncBadge::syncLocationFor(const QString &location) {
    // The location is encoded because its own "?" or "&" would otherwise be read as part of the
    // outer query.
    return QStringLiteral("/sync-session?manual=1&back=") + location::encodeComponent(location);
}

LastSyncBadge::LastSyncBadge(QWidget *parent, std::shared_ptr<const Clock> clock)
    : QAbstractButton(parent), m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    setObjectName(QStringLiteral("last_sync_badge"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(AppTypography::textTheme().labelMedium.withWeight(600).font());
    setAccessibleName(QStringLiteral("Última sincronización"));
    connect(this, &QAbstractButton::clicked, this, &LastSyncBadge::open);

    // The signals report only later changes, so the present values are read first. Without sources
    // the badge keeps its members' initial values, and the timer and click still work.
    if (const SyncSources sources = lookUpSyncSources("LastSyncBadge")) {
        m_connectivity = sources.connectivity;
        m_engine = sources.engine;
        m_online = m_connectivity->isOnline();
        m_lastSync = m_engine->lastSync();
        connect(m_engine.get(), &SyncEngine::lastSyncChanged, this, [this](const std::optional<QDateTime> &last) {
            m_lastSync = last;
            refresh();
        });
        connect(m_connectivity.get(), &ConnectivityGateway::onConnectivityChanged, this, [this](bool online) {
            m_online = online;
            refresh();
        });
    }
    // The age moves on by itself.
    m_timer = new QTimer(this);
    m_timer->setInterval(kRepaintMs);
    connect(m_timer, &QTimer::timeout, this, &LastSyncBadge::refresh);
    m_timer->start();
    refresh();
}

LastSyncBadge::~LastSyncBadge() = default;

// Reads the clock on each call, so a repaint between two timer ticks already has the colour for
// the current age.
QColor LastSyncBadge::color() const { return colorFor(m_online, m_lastSync, m_clock->nowUtc()); }

void LastSyncBadge::refresh() {
    const QString label = labelFor(m_lastSync, m_clock->nowUtc());
    // The text sets the width in sizeHint(), so the layout is told only when it changes. Tooltip
    // and colour are renewed regardless, as going offline changes both under the same label.
    if (label != text()) {
        setText(label);
        updateGeometry();
    }
    setToolTip(tooltipFor(m_online, m_lastSync));
    // Skipped by Qt while the badge is not shown.
    update();
}

void LastSyncBadge::open() {
    Router *router = Router::of(this);
    if (!router) return;
    // The run comes back here (the screen's back location) after success or cancel. It leaves by
    // location, never by popping, so it is gone to rather than pushed: a push would wait for a
    // pop that never comes.
    router->go(syncLocationFor(router->currentLocation()));
}

QSize LastSyncBadge::sizeHint() const {
    const QFontMetrics fm(font());
    // Padding, icon and gap take 2 * 10 + 14 + 5 = 39 px beside the text. paintEvent subtracts the
    // same 39 from the width, so both must change together.
    return {kPadding * 2 + kIconSize + kGap + fm.horizontalAdvance(text()), kHeight};
}

void LastSyncBadge::keyPressEvent(QKeyEvent *event) {
    // Plain Return goes through click(), which emits clicked and so reaches open() as a mouse
    // click does. Other keys, Space among them, are left to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void LastSyncBadge::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = color();
    QColor background = c;
    background.setAlphaF(0.12);
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The outline appears only with keyboard focus and is the sole sign of it.
    p.setPen(hasFocus() ? QPen(c, 1.5) : Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    const int iconTop = (height() - kIconSize) / 2;
    p.drawPixmap(kPadding, iconTop, AppIcons::pixmap(AppIcon::sync, c, kIconSize, devicePixelRatioF()));
    p.setPen(c);
    p.setFont(font());
    const QRect textRect(kPadding + kIconSize + kGap, 0, width() - kPadding * 2 - kIconSize - kGap, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}
