/*
 * Shows the signed-in user's details, entries for the printer settings and synchronization, and a
 * sign-out button. Each state change of the bound AuthBloc runs rebuild, which shows a loading
 * view or makes fresh content from the Authenticated user. Two things follow later: the saved
 * printer, read by a coroutine into its entry's subtitle, and the organization metadata, requested
 * after the page is first shown. Sign-out gathers unsent work and server reachability before
 * asking, and tests its guarded pointers again after each wait because the page or the holder may
 * be gone by then.
 */
#include "features/auth/presentation/profile_page.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "features/auth/presentation/auth_bloc.h"
#include "services/dialogs.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_loading.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

namespace {
// Used twice: as the visible note under the printer entry and as that entry's accessible
// description.
const QString kDesktopPrintersNote =
    QStringLiteral("En este equipo se imprime por red (IP) o por puerto serie (COM). "
                   "Bluetooth y USB OTG solo funcionan en Android.");

// Wrapping lets a long name or organization grow downwards, and the transparent background lets
// the card show through.
QLabel *profileText(const QString &value, const TextStyle &style, const char *color, QWidget *parent) {
    auto *label = new QLabel(value, parent);
    // Names and e-mails come from the server: shown as typed, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(color)));
    label->setWordWrap(true);
    return label;
}

// Painted in logical units like any high-density pixmap: at a ratio of 2 it holds 160 pixels a
// side, while the disc is still drawn from 0 to 80. The ratio is set before the painter opens so
// that both sizes agree.
QPixmap avatar(const QString &letter, qreal dpr) {
    constexpr int kSize = 80;
    QPixmap pm(qRound(kSize * dpr), qRound(kSize * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, kSize, kSize);
    gradient.setColorAt(0, QColor::fromRgba(AppTheme::kSecondary));
    gradient.setColorAt(1, QColor::fromRgba(AppTheme::kPrimary));
    // The disc gets no outline; the pen is set again below because drawText draws with it.
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(QRectF(0, 0, kSize, kSize));
    p.setPen(Qt::white);
    p.setFont(AppTypography::textTheme().displaySmall.font());
    p.drawText(QRectF(0, 0, kSize, kSize), Qt::AlignCenter, letter);
    return pm;
}

// One tappable entry of the point-of-sale section.
QPushButton *entry(const char *name, const QString &title, const QString &subtitle, QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    // The button has no text of its own, only child labels, so a screen reader needs the title
    // given here.
    button->setAccessibleName(title);
    button->setCursor(Qt::PointingHandCursor);
    // Padding is zero because the margins of the inner layout already space the text from the
    // border.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; color: #0F1F1A; border: 1px solid #E1E5E2; border-radius: 16px;"
        " text-align: left; padding: 0px; min-height: 0; }"
        "QPushButton:focus { border: 2px solid #0F766E; }"));
    // Title and subtitle are labels that wrap: a button's own text stays on one line each and a
    // narrow window cut the subtitle off. The button grows with them.
    auto *lines = new QVBoxLayout(button);
    lines->setContentsMargins(16, 12, 16, 12);
    lines->setSpacing(2);
    for (const auto &[textOf, objectName, style] :
         {std::tuple{title, "profile_entry_title", "color: #0F1F1A; font-size: 14px; font-weight: 600;"},
          std::tuple{subtitle, "profile_entry_subtitle", "color: #4A5854; font-size: 13px;"}}) {
        auto *line = new QLabel(textOf, button);
        // Both entries use the same label names, so a search for one of these labels has to start
        // from its own button, as rebuild does for the printer's subtitle.
        line->setObjectName(QLatin1String(objectName));
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setStyleSheet(QLatin1String(style));
        // Lets clicks on the text through to the button beneath; otherwise the labels would stand
        // between the pointer and it.
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        lines->addWidget(line);
    }
    // A push button's vertical policy is fixed by default, which would hold it to one height
    // however many lines the labels wrap to.
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return button;
}
}  // namespace

// Builds the lasting shell: the bar, the stack and an empty scrolled content widget. rebuild later
// replaces only what is inside m_content. Without a holder the router argument is not used either,
// and showEvent takes both from LirvaneApp.
ProfilePage::ProfilePage(AuthBloc *authBloc, Router *router, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("profile_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);

    auto *bar = new QWidget(this);
    bar->setProperty("role", "app_bar");
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("back_button"));
    back->setToolTip(QStringLiteral("Atrás"));
    back->setAccessibleName(QStringLiteral("Atrás"));
    back->setAutoRaise(true);
    back->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 22));
    connect(back, &QToolButton::clicked, this, &ProfilePage::goBack);
    auto *title = new QLabel(QStringLiteral("Perfil"), bar);
    title->setObjectName(QStringLiteral("page_title"));
    title->setProperty("role", "app_bar_title");
    barRow->addWidget(back);
    barRow->addWidget(title, 1);

    auto *body = new QWidget(this);
    // Order matters: rebuild picks the loading view as index 0 and the scrolled content as index
    // 1.
    m_stack = new QStackedLayout(body);
    m_stack->addWidget(new BrenmoLoading(QString(), body));
    auto *scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("profile_scroll"));
    // Its entries and buttons take the Tab themselves; the area would be a stop with no mark.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The content follows the width of the viewport, which is what makes its lines wrap instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget;
    m_content->setProperty("role", "page");
    m_content->setObjectName(QStringLiteral("profile_content"));
    m_contentLayout = new QVBoxLayout(m_content);
    scroll->setWidget(m_content);
    m_stack->addWidget(scroll);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(bar);
    outer->addWidget(body, 1);

    // Esc leaves the profile like the page's back arrow: opened in place of a page (not pushed),
    // the router alone would have nowhere to go back to.
    Router::setBackHandler(this, [this] {
        // Without a router goBack would do nothing, so the key is reported as not handled.
        if (!m_router) return false;
        goBack();
        return true;
    });

    if (authBloc) bind(authBloc, router);
}

// The router is stored before rebuild runs because rebuild copies it into the click handlers of
// the entries. Dropping the old holder's connections first keeps a repeated bind from rebuilding
// twice per change.
void ProfilePage::bind(AuthBloc *authBloc, Router *router) {
    if (m_auth) disconnect(m_auth, nullptr, this, nullptr);
    m_auth = authBloc;
    m_router = router;
    if (m_auth) connect(m_auth, &StateHolderBase::stateChanged, this, &ProfilePage::rebuild);
    rebuild();
}

// A mode counts only when its own detail is filled in. For tcp with host " caja " and port 9100
// the text is "Imprime por red (IP) en caja:9100"; the same mode with a blank host falls through
// to the last line, as does PcEscposMode::none.
QString ProfilePage::printerSummary(PcEscposMode mode, const PcEscposTcp &tcp, const QString &serial) {
    if (mode == PcEscposMode::tcp && !tcp.host.trimmed().isEmpty())
        return QStringLiteral("Imprime por red (IP) en %1:%2").arg(tcp.host.trimmed()).arg(tcp.port);
    if (mode == PcEscposMode::serial && !serial.trimmed().isEmpty())
        return QStringLiteral("Imprime por puerto serie en %1").arg(serial.trimmed());
    return QStringLiteral("Sin impresora configurada en este equipo");
}

// Fills the subtitle that exists at the time of the call. Before the first content has been built
// there is none and the call does nothing; rebuild calls it again once it has made the label.
void ProfilePage::showSavedPrinter() {
    QPointer<QLabel> subtitle = m_printerSubtitle;
    if (!subtitle) return;
    // The label is a parameter and not a capture: a coroutine keeps copies of its parameters in
    // its frame, while the lambda object itself is gone after this statement, so a capture would
    // dangle after the first wait.
    [](QPointer<QLabel> label) -> QCoro::Task<> {
        QString text;
        try {
            const PcEscposMode mode = co_await PcEscposPrefs::readMode();
            const PcEscposTcp tcp = co_await PcEscposPrefs::readTcp();
            const QString serial = co_await PcEscposPrefs::readSerial();
            text = printerSummary(mode, tcp, serial);
        } catch (const std::exception &) {
            // The settings screen says why it cannot read them; here the entry only says so.
            text = QStringLiteral("No se pudo leer la impresora configurada en este equipo");
        }
        // A rebuild during the reads may have deleted this label, which leaves the pointer null;
        // the new label gets its text from the read that rebuild started.
        if (label) label->setText(text);
    }(subtitle);
}

void ProfilePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Back from the printer settings, the entry names what was saved there.
    showSavedPrinter();
    // Binding here also rebuilds, so on a first show without a holder the printer text is read
    // from within rebuild, the call above having found no label.
    if (!m_auth) {
        if (auto *app = LirvaneApp::of(this)) bind(app->authBloc(), app->router());
    }
    if (!m_requestedMetadata) {
        // Set before the timer fires, so hiding and showing the page again in between queues no
        // second request.
        m_requestedMetadata = true;
        // After the first frame, and only if the page is still there.
        QPointer<ProfilePage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible() && self->m_auth) self->m_auth->add(AuthOrganizationMetadataRequested{});
        });
    }
}

// A pushed page returns to the one that opened it; with no history to pop, the sales page takes
// its place.
void ProfilePage::goBack() {
    if (!m_router) return;
    if (m_router->canPop()) {
        m_router->pop();
    } else {
        m_router->go(QStringLiteral("/sales"));
    }
}

// In every state but Authenticated, and with no holder, the loading view is shown and content
// built earlier stays behind it untouched.
void ProfilePage::rebuild() {
    const Authenticated *signedIn = m_auth ? m_auth->state().as<Authenticated>() : nullptr;
    m_stack->setCurrentIndex(signedIn ? 1 : 0);
    if (!signedIn) return;
    // Refers into the holder's current state, so it is good only during this call. The click
    // handlers below capture guarded pointers and not this reference.
    const User &user = signedIn->user;
    const TextTheme theme = AppTypography::textTheme();

    // Rebuilt from scratch: the page is small and changes only when the user's data does.
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        // takeAt hands over the layout item, which does not own its widget, so the two are freed
        // separately. deleteLater keeps the widget until control is back in the event loop, in
        // case the rebuild was reached from one of its own handlers.
        if (QWidget *w = item->widget()) w->deleteLater();
        if (QLayout *l = item->layout()) {
            // The column sits in a nested row layout, and deleting that layout would leave its
            // widgets alive; they have to be taken out here first.
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (inner->widget()) inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    auto *column = new QWidget(m_content);
    column->setMaximumWidth(560);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(20, 24, 20, 24);
    layout->setSpacing(0);

    // Taken as whole code points so that a first character outside the basic plane is not cut into
    // half a surrogate pair. "ana" gives "A", and an empty name gives "?".
    const QList<uint> name = user.name.toUcs4();
    const QString letter = name.isEmpty()
                               ? QStringLiteral("?")
                               : QString::fromUcs4(reinterpret_cast<const char32_t *>(name.constData()), 1).toUpper();
    auto *avatarLabel = new QLabel(column);
    avatarLabel->setObjectName(QStringLiteral("profile_avatar"));
    avatarLabel->setPixmap(avatar(letter, devicePixelRatioF()));
    avatarLabel->setAccessibleName(letter);
    // The letter is otherwise only painted into the pixmap; the property keeps it readable as
    // text.
    avatarLabel->setProperty("letter", letter);
    layout->addWidget(avatarLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    auto *nameLabel = profileText(user.name, theme.titleLarge, "#0F1F1A", column);
    nameLabel->setObjectName(QStringLiteral("profile_name"));
    nameLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(nameLabel);
    auto *emailLabel = profileText(user.email, theme.bodyMedium, "#8A9590", column);
    emailLabel->setObjectName(QStringLiteral("profile_email"));
    emailLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(emailLabel);
    layout->addSpacing(20);

    auto *card = new QFrame(column);
    card->setProperty("role", "card");
    auto *grid = new QGridLayout(card);
    grid->setContentsMargins(16, 14, 16, 14);
    grid->setVerticalSpacing(10);
    grid->setColumnMinimumWidth(0, 100);
    // A missing role name and an empty one are treated alike.
    const QString role = user.roleName && !user.roleName->isEmpty() ? *user.roleName : QStringLiteral("Sin rol");
    const struct { const char *key; QString caption; QString value; } rows[] = {
        {"profile_role", QStringLiteral("Rol"), role},
        {"profile_organization", QStringLiteral("Organización"), user.organizationDisplayLabel()},
    };
    // Counts the rows actually placed: after the two entries above it is 2, the row where the
    // permissions note then spans both columns.
    int row = 0;
    for (const auto &r : rows) {
        auto *caption = profileText(r.caption, theme.bodyMedium, "#8A9590", card);
        caption->setFixedWidth(100);
        grid->addWidget(caption, row, 0);
        auto *value = profileText(r.value, theme.bodyMedium.withWeight(600), "#0F1F1A", card);
        value->setObjectName(QString::fromLatin1(r.key));
        grid->addWidget(value, row++, 1);
    }
    if (!user.permissionIds.isEmpty()) {
        auto *note = profileText(QStringLiteral("Los permisos de tu cuenta los define el administrador según tu rol."),
                          theme.bodySmall, "#8A9590", card);
        note->setObjectName(QStringLiteral("profile_permissions_note"));
        grid->addWidget(note, row, 0, 1, 2);
    }
    layout->addWidget(card);
    layout->addSpacing(24);

    layout->addWidget(profileText(QStringLiteral("Punto de venta"), theme.titleSmall, "#0F1F1A", column));
    layout->addSpacing(10);
    // Starts with the "Sin impresora" text as a placeholder, because the saved settings can only
    // be read asynchronously.
    auto *printer = entry("printer_settings_entry", QStringLiteral("Impresora POS"),
                          printerSummary(PcEscposMode::none, {}, {}), column);
    m_printerSubtitle = printer->findChild<QLabel *>(QStringLiteral("profile_entry_subtitle"));
    auto *sync = entry("sync_now_entry", QStringLiteral("Sincronizar ahora"),
                       QStringLiteral("Sube cambios pendientes y baja datos actualizados del servidor"), column);
    // The connections end with this page, but the router may be destroyed before it, hence the
    // guarded copy in both handlers.
    QPointer<Router> router = m_router;
    connect(printer, &QPushButton::clicked, this, [router] {
        if (router) router->push(QStringLiteral("/settings/bluetooth-printer"));
    });
    connect(sync, &QPushButton::clicked, this, [router] {
        if (router) router->push(QStringLiteral("/sync-session"));
    });
    layout->addWidget(printer);
    // Must come after m_printerSubtitle points at the new label, or the text would go to the one
    // being deleted.
    showSavedPrinter();
    // This computer prints only by network or serial port, and the user learns it here rather
    // than when a receipt fails.
    auto *printerNote = profileText(kDesktopPrintersNote, theme.bodySmall, "#4A5854", column);
    printerNote->setObjectName(QStringLiteral("printer_platform_note"));
    printerNote->setContentsMargins(16, 6, 16, 0);
    printer->setAccessibleDescription(kDesktopPrintersNote);
    layout->addWidget(printerNote);
    layout->addSpacing(8);
    layout->addWidget(sync);
    layout->addSpacing(28);

    // The button takes a bare callback with no receiver to tie it to, so the guard stands in for
    // one. m_auth is read when the button is pressed, so a holder bound later is the one used.
    QPointer<ProfilePage> self(this);
    auto *logout = new BrenmoButton(QStringLiteral("Cerrar sesión"), [self] {
        if (self) showLogoutConfirmDialog(self, self->m_auth);
    });
    logout->setObjectName(QStringLiteral("logout_button"));
    logout->setDestructive(true);
    logout->setIcon(AppIcon::logout);
    // The button was made without a parent; adding it to the layout makes it a child of column.
    layout->addWidget(logout);
    layout->addStretch(1);

    // Centred by stretches, not by alignment: an aligned widget gets the height of its own size
    // hint, which its wrapped lines do not fit at the width it is given (lines overlapped, the
    // note was cut and the avatar clipped).
    auto *centred = new QHBoxLayout;
    // Weights of 1, 100 and 1 give the column nearly all of a narrow row. Once it reaches its
    // maximum of 560 the side stretches share the rest: in a row 1000 wide, about 220 on each
    // side.
    centred->addStretch(1);
    centred->addWidget(column, 100);
    centred->addStretch(1);
    m_contentLayout->addLayout(centred);
    m_contentLayout->addStretch(1);
}

namespace {

// Said before the question when the server does not answer: on a till shared in turns, signing
// out then stops the shop until the server is back.
const QString kSignInNeedsServer =
    QStringLiteral("No se puede conectar con el servidor, y para volver a iniciar sesión hace falta el servidor: "
                   "si cierras sesión ahora, nadie podrá entrar en este equipo hasta que vuelva.");

// The sign-out question, preceded by what of this till's work has not reached the back office
// and, when the server does not answer, by what a new sign-in needs.
QString signOutQuestion(const UnsentQueueCounts &unsent, bool serverAnswers) {
    // The server warning is joined to the question itself, so it appears whether or not there is
    // unsent work.
    const QString question = (serverAnswers ? QString() : kSignInNeedsServer + QStringLiteral("\n\n")) +
                             QStringLiteral("¿Estás seguro de que deseas cerrar sesión?");
    // With nothing unsent the failed and blocked counts are not looked at.
    if (unsent.total < 1) return question;
    const bool one = unsent.total == 1;
    QString text = one ? QStringLiteral("1 cambio de este equipo aún no está en el servidor")
                       : QStringLiteral("%1 cambios de este equipo aún no están en el servidor").arg(unsent.total);
    // Only counts above zero are named. With 3 unsent, 1 failed and 2 blocked the text reads "3
    // cambios de este equipo aún no están en el servidor (1 con error y 2 bloqueados)". Singular
    // and plural of "bloqueado" follow the blocked count, not the total.
    QStringList troubled;
    if (unsent.failed > 0) troubled << QStringLiteral("%1 con error").arg(unsent.failed);
    if (unsent.blocked > 0)
        troubled << (unsent.blocked == 1 ? QStringLiteral("1 bloqueado")
                                         : QStringLiteral("%1 bloqueados").arg(unsent.blocked));
    if (!troubled.isEmpty()) text += QStringLiteral(" (") + troubled.join(QStringLiteral(" y ")) + QLatin1Char(')');
    text += one ? QStringLiteral(". Queda guardado en este equipo para la próxima persona que inicie sesión en él.")
                : QStringLiteral(". Quedan guardados en este equipo para la próxima persona que inicie sesión en él.");
    return text + QStringLiteral("\n\n") + question;
}

// Whether a sign-out question is being prepared or shown: a second press meanwhile asks nothing.
bool signOutAsking = false;

// Runs across two waits and a dialog, so both pointers are guarded copies kept in the coroutine's
// frame. Leaving at any point before the last line signs nobody out.
QCoro::Task<> askToSignOut(QPointer<QWidget> context, QPointer<AuthBloc> auth) {
    // Clears the flag on every way out, early returns and exceptions included; a flag left set
    // would make the sign-out button do nothing for the rest of the run.
    struct Done {
        ~Done() { signOutAsking = false; }
    } done;
    // Needs no test first: the task starts running inside the caller's call, right after the
    // caller has checked both pointers.
    const UnsentQueueCounts unsent = co_await auth->unsentWork();
    // The user may have left the page during the wait, and a question about signing out should not
    // appear over another one.
    if (!context || !context->isVisible() || !auth) co_return;
    const bool serverAnswers = co_await auth->serverAnswers();
    if (!context || !context->isVisible() || !auth) co_return;
    // Returns only once the user has answered, and the page or the holder can go in the meantime,
    // so the same tests are repeated below.
    const bool confirmed =
        Dialogs::confirm(context, QStringLiteral("Cerrar sesión"), signOutQuestion(unsent, serverAnswers),
                         QStringLiteral("Cancelar"),
                         QStringLiteral("Cerrar sesión"), /*destructive=*/true);
    if (!confirmed || !context || !context->isVisible() || !auth) co_return;
    // Only requests the sign-out; the page reacts when the holder leaves the Authenticated state
    // and rebuild switches to the loading view.
    auth->add(AuthLogoutRequested{});
}

}  // namespace

void showLogoutConfirmDialog(QWidget *context, AuthBloc *authBloc) {
    if (!context || !authBloc || signOutAsking) return;
    // Set before the coroutine is called, because that runs at once up to its first real wait.
    // Were it to finish without waiting, a flag set afterwards would never be cleared.
    signOutAsking = true;
    // The returned task is dropped on purpose: a QCoro coroutine runs on to its end without anyone
    // holding it.
    askToSignOut(QPointer<QWidget>(context), QPointer<AuthBloc>(authBloc));
}
