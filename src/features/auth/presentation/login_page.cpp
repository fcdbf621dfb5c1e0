/*
 * Builds the sign-in form, checks both fields locally and hands accepted values to the bound
 * AuthBloc as an AuthLoginRequested event. The outcome comes back through the holder's
 * stateChanged signal: onState reads the current state and sets the button's loading look, the
 * standing server notice and the snackbar. The holder is given to the constructor or looked up
 * when the page is shown; until one is bound, submit still marks field errors but sends nothing.
 * The free helpers paint the logo and make styled labels without touching the page's members.
 */
#include "features/auth/presentation/login_page.h"

#include "app/lirvane_app.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "features/auth/presentation/auth_bloc.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/centered_column.h"
#include "shared/widgets/fit_rect.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QStyle>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kLoginEmailMaxLength = 254;
// The pixmap holds kSize * dpr device pixels but is painted in logical units: at a ratio of 1.5 it
// is 234 pixels a side, still addressed as 0 to 156. The ratio must be set before the painter
// opens, or the drawing would fill only a corner of it.
QPixmap logo(qreal dpr) {
    constexpr int kSize = 156;
    QPixmap image(QStringLiteral(":/images/logo.png"));
    QPixmap pm(qRound(kSize * dpr), qRound(kSize * dpr));
    pm.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content; this keeps the corners outside the rounded clip
    // see-through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kSize, kSize), 28, 28);
    p.setClipPath(clip);
    p.fillRect(QRectF(0, 0, kSize, kSize), Qt::white);
    if (!image.isNull()) {
        // The logo keeps its own proportions inside the square, with a margin round it.
        constexpr int kMargin = 14;
        // With the margin on both sides the target square is 156 - 2 * 14 = 128 units, and the
        // whole image is scaled into the rectangle fitRect picks from it.
        p.drawPixmap(fitRect(image.size(), QRectF(kMargin, kMargin, kSize - 2 * kMargin, kSize - 2 * kMargin)), image,
                     image.rect());
    } else {
        // No logo image: the storefront sign in its place.
        constexpr int kIcon = 74;
        // (156 - 74) / 2 puts the icon 41 units from the left and top edges, so it sits in the
        // middle.
        p.drawPixmap(QPointF((kSize - kIcon) / 2.0, (kSize - kIcon) / 2.0),
                     AppIcons::pixmap(AppIcon::storefront, QColor::fromRgba(AppTheme::kPrimary), kIcon, dpr));
    }
    return pm;
}

// The style sheet sets only the colour, which leaves the font to setFont; a caller can therefore
// still adjust the font afterwards, as the letter-spaced line under the product name does.
QLabel *text(const QString &value, const TextStyle &style, const char *color, QWidget *parent) {
    auto *label = new QLabel(value, parent);
    label->setFont(style.font());
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Starts empty and hidden; showError alone fills and reveals it.
QLabel *errorLabel(const char *name, QWidget *parent) {
    auto *label = new QLabel(parent);
    // Refusals may carry the server's own words.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1String(name));
    label->setProperty("role", "input_error");
    label->hide();
    return label;
}

// An empty message means no error: the mark is taken off the field and the label hidden. submit
// calls this for both fields on every attempt, so a corrected field loses its old error.
void showError(QLineEdit *field, QLabel *label, const QString &message) {
    field->setProperty("error", !message.isEmpty());
    // Style sheet rules that test a property are matched when a widget is polished, so without
    // this pair the field would keep its former look after "error" changes.
    field->style()->unpolish(field);
    field->style()->polish(field);
    label->setText(message);
    label->setVisible(!message.isEmpty());
}

QFrame *rule(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setProperty("role", "divider");
    line->setFixedHeight(1);
    return line;
}
}  // namespace

// The widgets come first and bind last, because bind runs onState at once and that uses m_submit
// and m_serverNotice.
LoginPage::LoginPage(AuthBloc *authBloc, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("login_page"));
    setProperty("role", "page");
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    const TextTheme theme = AppTypography::textTheme();

    auto *column = new QWidget;
    column->setMaximumWidth(420);
    column->setMinimumWidth(280);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(28, 32, 28, 32);
    layout->setSpacing(0);

    auto *logoLabel = new QLabel(column);
    logoLabel->setObjectName(QStringLiteral("login_logo"));
    logoLabel->setPixmap(logo(devicePixelRatioF()));
    layout->addWidget(logoLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    auto *name = text(QStringLiteral("Lirvane"), theme.displaySmall, "#0F766E", column);
    name->setObjectName(QStringLiteral("login_product_name"));
    layout->addWidget(name);
    auto *system = text(QStringLiteral("SISTEMA POS"), theme.labelMedium.withWeight(700), "#8A9590", column);
    QFont systemFont = system->font();
    systemFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    system->setFont(systemFont);
    layout->addWidget(system);
    layout->addSpacing(24);
    layout->addWidget(text(QStringLiteral("Bienvenido"), theme.headlineMedium, "#0F1F1A", column));
    layout->addSpacing(4);
    layout->addWidget(text(QStringLiteral("Inicia sesión para continuar"), theme.bodyMedium, "#8A9590", column));
    layout->addSpacing(24);

    auto *card = new QFrame(column);
    card->setProperty("role", "card");
    auto *form = new QVBoxLayout(card);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(6);

    m_email = new QLineEdit(card);
    m_email->setObjectName(QStringLiteral("email_field"));
    // No e-mail address is longer.
    m_email->setMaxLength(kLoginEmailMaxLength);
    m_email->setPlaceholderText(QStringLiteral("Correo electrónico"));
    // Hints steer an on-screen keyboard but check nothing; the address is tested in submit.
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_email->addAction(AppIcons::icon(AppIcon::mail, QColor::fromRgba(AppTheme::kHint), 20),
                       QLineEdit::LeadingPosition);
    m_emailError = errorLabel("email_error", card);
    form->addWidget(m_email);
    form->addWidget(m_emailError);
    form->addSpacing(8);

    m_password = new QLineEdit(card);
    m_password->setObjectName(QStringLiteral("password_field"));
    m_password->setPlaceholderText(QStringLiteral("Contraseña"));
    m_password->addAction(AppIcons::icon(AppIcon::lock, QColor::fromRgba(AppTheme::kHint), 20),
                          QLineEdit::LeadingPosition);
    // The button is a child of the field and laid out inside it, so it appears within the field's
    // own frame.
    m_eye = new QToolButton(m_password);
    m_eye->setObjectName(QStringLiteral("toggle_password"));
    m_eye->setCursor(Qt::PointingHandCursor);
    m_eye->setAutoRaise(true);
    m_eye->setFocusPolicy(Qt::NoFocus);  // Tab goes from the password straight to the button
    m_eye->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_eye, &QToolButton::clicked, this, [this] { setPasswordHidden(!m_passwordHidden); });
    auto *eyeRow = new QHBoxLayout(m_password);
    eyeRow->setContentsMargins(0, 0, 10, 0);
    eyeRow->addStretch(1);
    eyeRow->addWidget(m_eye);
    // Keeps typed text from running underneath the eye button at the right edge.
    m_password->setTextMargins(0, 0, 28, 0);
    // Called once m_eye exists, so echo mode, icon and tooltip start out in agreement.
    setPasswordHidden(true);
    m_passwordError = errorLabel("password_error", card);
    form->addWidget(m_password);
    form->addWidget(m_passwordError);
    form->addSpacing(12);

    // Stays while the server is out of reach: a sign-in needs it, and a bar that goes after a few
    // seconds leaves the form looking as if nothing had happened.
    m_serverNotice = new QLabel(QStringLiteral("No se puede conectar con el servidor. Para iniciar sesión hace falta "
                                               "el servidor: comprueba que esté en marcha y vuelve a intentarlo."),
                                card);
    m_serverNotice->setObjectName(QStringLiteral("login_server_notice"));
    m_serverNotice->setTextFormat(Qt::PlainText);
    m_serverNotice->setWordWrap(true);
    m_serverNotice->setStyleSheet(QStringLiteral("QLabel { color: #B42318; background: #FEF3F2; border: 1px solid #FECDCA;"
                                                 " border-radius: 10px; padding: 10px 12px; font-size: 13px; }"));
    m_serverNotice->hide();
    form->addWidget(m_serverNotice);
    form->addSpacing(8);

    // The button and Enter in the password field share submit, and so the same checks.
    m_submit = new BrenmoButton(QStringLiteral("Iniciar sesión"), [this] { submit(); }, card);
    m_submit->setObjectName(QStringLiteral("login_button"));
    form->addWidget(m_submit);
    layout->addWidget(card);
    layout->addSpacing(24);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(12);
    footer->addWidget(rule(column), 1);
    footer->addWidget(text(QStringLiteral("Lirvane · POS"), theme.labelSmall, "#8A9590", column));
    footer->addWidget(rule(column), 1);
    layout->addLayout(footer);

    // Enter in the e-mail moves on; Enter in the password submits, even while a sign-in runs
    // (the holder ignores a second one).
    connect(m_email, &QLineEdit::returnPressed, m_password, [this] { m_password->setFocus(); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { submit(); });
    setTabOrder(m_email, m_password);
    setTabOrder(m_password, m_submit);

    installCenteredColumn(this, column);
    setFocusProxy(m_email);

    if (authBloc) bind(authBloc);
}

// Can be called again with another holder or with null. The old connections go first, so binding
// the same holder twice does not run onState twice per change. The closing onState call is needed
// because the signal reports only later changes, while the holder may already be loading or signed
// out.
void LoginPage::bind(AuthBloc *authBloc) {
    if (m_auth) disconnect(m_auth, nullptr, this, nullptr);
    m_auth = authBloc;
    if (m_auth) connect(m_auth, &StateHolderBase::stateChanged, this, &LoginPage::onState);
    onState();
}

void LoginPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // If no LirvaneApp is found the page stays unbound and looks again the next time it is shown.
    if (!m_auth) {
        if (auto *app = LirvaneApp::of(this)) bind(app->authBloc());
    }
    // Focus moves only when neither field has it, so showing the page again does not pull the
    // cursor out of the password.
    if (!m_email->hasFocus() && !m_password->hasFocus()) m_email->setFocus();
}

// The icon shows the present state and the tooltip the action a click would take: while hidden,
// eyeOff goes with "Mostrar contraseña".
void LoginPage::setPasswordHidden(bool hidden) {
    m_passwordHidden = hidden;
    m_password->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    m_eye->setIcon(AppIcons::icon(hidden ? AppIcon::eyeOff : AppIcon::eye, QColor::fromRgba(AppTheme::kHint), 20));
    m_eye->setToolTip(hidden ? QStringLiteral("Mostrar contraseña") : QStringLiteral("Ocultar contraseña"));
}

// The address test is deliberately loose: blanks alone give "Ingresa tu correo", "ana" gives
// "Correo inválido", and "ana@b" passes. Anything finer is left to the sign-in itself.
void LoginPage::submit() {
    const QString email = m_email->text();
    QString emailMessage;
    if (email.trimmed().isEmpty()) {
        emailMessage = QStringLiteral("Ingresa tu correo");
    } else if (!email.contains(QLatin1Char('@'))) {
        emailMessage = QStringLiteral("Correo inválido");
    }
    const QString passwordMessage = m_password->text().isEmpty() ? QStringLiteral("Ingresa tu contraseña") : QString();
    showError(m_email, m_emailError, emailMessage);
    showError(m_password, m_passwordError, passwordMessage);
    // Tested after both showError calls, so two mistakes are marked together rather than one per
    // attempt.
    if (!emailMessage.isEmpty() || !passwordMessage.isEmpty() || !m_auth) return;
    // The e-mail loses outer blanks, but the password goes exactly as typed, since blanks can be
    // part of it.
    m_auth->add(AuthLoginRequested{email.trimmed(), m_password->text()});
}

// Without a holder the button is simply not loading. During AuthLoading signedOut is null, so the
// notice is left as the previous attempt set it.
void LoginPage::onState() {
    const bool loading = m_auth && m_auth->state().is<AuthLoading>();
    m_submit->setLoading(loading);
    const auto *signedOut = m_auth ? m_auth->state().as<Unauthenticated>() : nullptr;
    // The notice holds through the next attempt and goes once the server has answered.
    if (signedOut) m_serverNotice->setVisible(signedOut->serverUnreachable);
    // The standing notice already tells the user, so a message in the same state gets no snackbar
    // on top of it.
    if (signedOut && signedOut->serverUnreachable) return;
    if (signedOut && signedOut->message) showBrenmoSnackbar(this, *signedOut->message, SnackbarType::error);
}
