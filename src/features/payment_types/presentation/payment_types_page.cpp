/*
 * Shows the payment methods as cards, with dialogs to add, edit and delete them, and matches the
 * controls to the user's permissions. Buttons, keys and card actions open a dialog, the dialog
 * adds an event to the bloc, and the bloc's state changes come back through render. An add or edit
 * dialog also listens for its own ticket, so it can stay open after a failure. Permissions are
 * tested when controls are drawn and again when an action starts, because the session may change
 * in between.
 */
#include "features/payment_types/presentation/payment_types_page.h"

#include "app/shell/page_app_bar.h"

#include "app/lirvane_app.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/payment_types/presentation/payment_types_bloc.h"
#include "features/sales/presentation/sales_module/sales_layout.h"
#include "features/sales/presentation/sales_module/sales_module_desktop_chrome.h"
#include "services/dialogs.h"
#include "shared/widgets/action_card_delegate.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/brenmo_spinner.h"
#include "shared/utils/formatters.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

constexpr int kPaymentTypesCreatePermission = 1072;  // "paymentmethod.create"
constexpr int kPaymentTypesUpdatePermission = 1070;  // "paymentmethod.update"
constexpr int kPaymentTypesDeletePermission = 1069;  // "paymentmethod.delete"
// Shared by the name and reference fields, and the total that the add dialog's counter shows.
constexpr int kFieldMaxLength = 120;
const QString kTitle = QStringLiteral("Métodos de pago");

// The parent may be null: the header button starts without one and is handed to the desktop
// chrome, while the floating button belongs to the page from the start.
QPushButton *addButton(QWidget *parent, const char *name) {
    auto *button =
        new QPushButton(AppIcons::icon(AppIcon::add, Qt::white, 20), QStringLiteral("Nuevo método"), parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLineEdit *dialogField(QDialog *dialog, QVBoxLayout *layout, const char *name, const QString &label,
                       const QString &text) {
    auto *caption = new QLabel(label, dialog);
    caption->setProperty("role", "input_label");
    auto *field = new QLineEdit(text, dialog);
    field->setObjectName(QLatin1String(name));
    field->setMaxLength(kFieldMaxLength);
    field->setAccessibleName(label);
    // Ties the caption to its field, so that a shortcut in the label would move the focus there.
    caption->setBuddy(field);
    layout->addWidget(caption);
    layout->addWidget(field);
    return field;
}

QLabel *helpLine(QDialog *dialog, QVBoxLayout *layout, const QString &text) {
    auto *help = new QLabel(text, dialog);
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px;"));
    layout->addWidget(help);
    return help;
}

// Where a dialog says why its change did not go: the server's words, as plain text.
QLabel *errorLine(QDialog *dialog, QVBoxLayout *layout) {
    auto *error = new QLabel(dialog);
    error->setObjectName(QStringLiteral("dialog_error"));
    // A QLabel otherwise guesses the format, and a message containing tags would be rendered as
    // markup.
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: #E5484D; font-size: 13px;"));
    // Hidden widgets take no room in the layout, so the form has no gap until sendFromDialog shows
    // a failure here.
    error->hide();
    layout->addWidget(error);
    return error;
}

// Sends a change and keeps the dialog open until it comes back: it closes once the change went
// through; after a failure it stays with what was typed, says why, and "Guardar" tries again.
void sendFromDialog(QDialog *dialog, QPushButton *save, QLabel *error, QPointer<PaymentTypesBloc> bloc,
                    const std::function<void(PaymentTypesBloc *, int ticket)> &send) {
    // The dialog does not keep the bloc alive. Once it is gone nothing can be sent or reported
    // back, so the form just closes.
    if (!bloc) {
        dialog->reject();
        return;
    }
    // The order matters: take the ticket, connect, then send. An outcome published before the
    // connection existed would be missed, and the dialog would wait with its button disabled.
    const int ticket = bloc->takeTicket();
    // Stays disabled until the outcome arrives, so a second click cannot send the same change
    // twice.
    save->setEnabled(false);
    save->setText(QStringLiteral("Guardando…"));
    // The slot has to disconnect itself, but its handle exists only after connect returns. Both
    // sides share this holder, which is filled by then. The dialog is the context object, so the
    // connection ends with it and the captured widgets are not used after they are destroyed.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(bloc, &StateHolderBase::stateChanged, dialog, [dialog, save, error, bloc, ticket,
                                                                                 connection] {
        // Loads and other changes emit states too. With ticket 4 waiting here, a state that names
        // ticket 3 is ignored.
        if (!bloc || bloc->state().lastChangeTicket != ticket) return;
        // Done before acting on the outcome: later states may still name this ticket, and a retry
        // makes a new connection with a new ticket.
        QObject::disconnect(*connection);
        if (const std::optional<QString> &failed = bloc->state().lastChangeError) {
            error->setText(*failed);
            error->show();
            save->setText(QStringLiteral("Guardar"));
            save->setEnabled(true);
            return;
        }
        dialog->accept();
    });
    // Comes last, when the slot is already listening.
    send(bloc, ticket);
}

// A form dialog over the page with "Cancelar" and "Guardar"; shown without a nested event loop,
// so the page stays in charge (and tests can fill it like a person would).
QDialog *formDialog(QWidget *page, const char *name, const QString &title, QVBoxLayout **body,
                    QPushButton **save) {
    // The page is the parent, so an open dialog goes away with it; otherwise WA_DeleteOnClose
    // frees it as soon as it closes. Callers must not delete it or keep a plain pointer past that
    // moment.
    auto *dialog = new QDialog(page);
    dialog->setObjectName(QLatin1String(name));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("dialog_title"));
    heading->setProperty("role", "dialog_title");
    layout->addWidget(heading);
    *body = new QVBoxLayout;
    (*body)->setSpacing(6);
    // Added while still empty: callers fill the body afterwards, and its place between heading and
    // buttons is already fixed.
    layout->addLayout(*body);
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), dialog);
    cancel->setObjectName(QStringLiteral("cancel_button"));
    cancel->setProperty("variant", "text");
    *save = new QPushButton(QStringLiteral("Guardar"), dialog);
    (*save)->setObjectName(QStringLiteral("save_button"));
    (*save)->setProperty("variant", "text");
    (*save)->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(*save);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    return dialog;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void PaymentMethodListModel::setMethods(const QList<PaymentMethod> &methods) {
    // A reset makes views drop their current index and selection, which is why render remembers
    // the current method and sets it again.
    beginResetModel();
    m_methods = methods;
    endResetModel();
}

int PaymentMethodListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_methods.size());
}

QVariant PaymentMethodListModel::data(const QModelIndex &index, int role) const {
    // An index past the end, such as one kept from a longer list, gets an empty value instead of
    // reading outside the list.
    if (!index.isValid() || index.row() >= m_methods.size()) return {};
    const PaymentMethod &method = m_methods.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return method.name;
    case SubtitleRole: return subtitleOf(method);
    case Qt::AccessibleDescriptionRole: return subtitleOf(method);
    default: return {};
    }
}

QString PaymentMethodListModel::subtitleOf(const PaymentMethod &method) {
    // Collects the parts that apply and joins them, so separators appear only between two of them:
    // reference "****1234" on an inactive method gives "****1234 · Inactivo", and an active method
    // without reference or surcharge gives an empty text.
    QStringList parts;
    const QString reference = method.instrumentReference.value_or(QString()).trimmed();
    if (!reference.isEmpty()) parts << reference;
    // The surcharge the point of sale adds to a payment with this method.
    if (method.surchargePercentage > 0)
        parts << QStringLiteral("Recargo ") + Formatters::number(method.surchargePercentage, 0, 2) + QStringLiteral(" %");
    if (!method.isActive) parts << QStringLiteral("Inactivo");
    return parts.join(QStringLiteral(" \u00B7 "));
}

// ---------------------------------------------------------------------------------------------

PaymentTypesPage::PaymentTypesPage(AuthBloc *authBloc, std::shared_ptr<PaymentMethodsRepository> repository,
                                   QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("payment_types_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    // A repository passed in gets a bloc of its own; without one the service locator supplies the
    // bloc. The destructor closes it in both cases.
    m_bloc = repository ? std::make_shared<PaymentTypesBloc>(std::move(repository)) : sl.get<PaymentTypesBloc>();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Desktop form: the sales module's header, with the add action, published to the shell.
    m_headerAddButton = addButton(nullptr, "add_method_button");
    m_headerAddButton->setProperty("variant", "filled");
    connect(m_headerAddButton, &QPushButton::clicked, this, &PaymentTypesPage::showAddDialog);

    auto *content = new QWidget(this);
    // Holds the spinner, the message and the list, one visible at a time; render picks which.
    m_stack = new QStackedLayout(content);

    m_loading = new QWidget(content);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    auto *spinner = new BrenmoSpinner(32, 3, QColor::fromRgba(AppTheme::kPrimary), m_loading);
    spinner->setObjectName(QStringLiteral("loading_indicator"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_loading);

    m_message = new QLabel(content);
    // The message may be the server's own words.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setObjectName(QStringLiteral("empty_message"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(24, 24, 24, 24);
    m_message->setStyleSheet(QStringLiteral("color: #4A5854; font-size: 15px;"));
    m_stack->addWidget(m_message);

    m_model = new PaymentMethodListModel(this);
    ActionCardDelegate::Options cards;
    // Tells the delegate under which role the model gives the second line of a card.
    cards.subtitleRole = PaymentMethodListModel::SubtitleRole;
    m_delegate = new ActionCardDelegate(cards, this);
    m_list = new QListView(content);
    m_list->setObjectName(QStringLiteral("payment_methods_list"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one card and use that size for all, so cards must have the same height
    // with or without a subtitle.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 16px; }"
                                         "QListView::item, QListView::item:selected { background: transparent; }"));
    // Without tracking, Qt reports mouse moves only while a button is held.
    m_list->setMouseTracking(true);
    // The focused list gets key presses before the page does, so Enter and Delete have to be
    // caught on it.
    m_list->installEventFilter(this);
    m_stack->addWidget(m_list);
    m_desktopChrome =
        new SalesModuleDesktopChrome(kTitle, AppIcons::icon(AppIcon::paymentsOutlined, QColor::fromRgba(AppTheme::kPrimary), 22),
                                     true, {m_headerAddButton.data()}, content, this);
    // Narrow form: the page's own app bar, published to the shell so it stands in the shell's
    // place (one bar, with the page's title), and a floating add button.
    PageWithShellChrome::Chrome parts = m_desktopChrome->chrome();
    parts.mobileAppBar = new PageAppBar(kTitle);
    parts.mobileAppBar->setObjectName(QStringLiteral("app_bar"));
    // The parts were edited in a local copy, so the app bar takes effect only when they are set
    // back.
    m_desktopChrome->setChrome(parts);
    layout->addWidget(m_desktopChrome, 1);

    // A direct child outside any layout, since it floats over the content; applyFrame sizes and
    // places it.
    m_fab = addButton(this, "add_method_fab");
    m_fab->setProperty("variant", "extended_fab");
    connect(m_fab, &QPushButton::clicked, this, &PaymentTypesPage::showAddDialog);

    // The row is checked again because it comes from outside the model, whose list may have been
    // replaced by a shorter one.
    connect(m_delegate, &ActionCardDelegate::editRequested, this, [this](int row) {
        if (row >= 0 && row < m_model->rowCount()) showEditDialog(m_model->methodAt(row));
    });
    connect(m_delegate, &ActionCardDelegate::deleteRequested, this, [this](int row) {
        if (row >= 0 && row < m_model->rowCount()) askToDelete(m_model->methodAt(row));
    });

    // Render runs first, so the snackbar appears over the updated content. It shows for each state
    // that carries an error, including a failed change whose dialog already displays the same
    // text.
    connect(m_bloc.get(), &StateHolderBase::stateChanged, this, [this] {
        render();
        if (const auto &error = m_bloc->state().error) showBrenmoSnackbar(this, *error, SnackbarType::error);
    });

    // From here on the model, the delegate and both add buttons must exist, because the calls
    // below use them. Without an auth bloc every permission counts as denied until showEvent finds
    // one.
    if (authBloc) bind(authBloc);
    applyPermissions();
    applyFrame();
    render();
    // Requested after the connection above, so the first loading state already reaches render.
    m_bloc->add(PaymentTypesLoaded{});
}

PaymentTypesPage::~PaymentTypesPage() {
    // Handlers still waiting for the server find the holder closed and emit nothing.
    m_bloc->close();
}

void PaymentTypesPage::bind(AuthBloc *authBloc) {
    // Binding the same bloc twice would connect twice and run applyPermissions twice per change.
    if (m_auth == authBloc) return;
    // Cuts every connection from the previous bloc to this page, so an old session cannot change
    // the controls any more.
    if (m_auth) disconnect(m_auth, nullptr, this, nullptr);
    m_auth = authBloc;
    if (m_auth) connect(m_auth, &StateHolderBase::stateChanged, this, &PaymentTypesPage::applyPermissions);
    // Applies the current user at once instead of waiting for the next change; binding null
    // withdraws all permissions.
    applyPermissions();
}

void PaymentTypesPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Covers a page built without an auth bloc: the app is looked up from the widget once it is
    // shown. A page already bound skips this.
    if (!m_auth)
        if (auto *app = LirvaneApp::of(this)) bind(app->authBloc());
    applyFrame();
}

void PaymentTypesPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    applyFrame();
}

bool PaymentTypesPage::allowed(int permissionId) const {
    // No auth bloc or no signed-in user means denied, so controls start hidden and appear once a
    // permission is known.
    if (!m_auth) return false;
    const auto user = m_auth->currentUser();
    return user && user->hasPermissionId(permissionId);
}

void PaymentTypesPage::applyPermissions() {
    m_delegate->setAllowed(allowed(kPaymentTypesUpdatePermission), allowed(kPaymentTypesDeletePermission));
    // The delegate is not a widget and paints inside the viewport, so the cards are repainted here
    // to show or drop their actions.
    m_list->viewport()->update();
    applyFrame();
}

void PaymentTypesPage::applyFrame() {
    const bool desktop = salesDesktopLayoutActive(this);
    const bool canCreate = allowed(kPaymentTypesCreatePermission);
    // The header shows only in the shell's desktop form; the button follows the permission.
    if (m_headerAddButton) m_headerAddButton->setVisible(canCreate);
    m_fab->setVisible(!desktop && canCreate);
    // A child of a hidden page is not visible even after setVisible(true). Placement then waits
    // for showEvent, which calls this method again.
    if (m_fab->isVisible()) {
        // The size has to be settled before the position is computed from it. On a page 400 wide,
        // a button 150 wide goes to x = 400 - 150 - 16 = 234.
        m_fab->adjustSize();
        m_fab->move(width() - m_fab->width() - 16, height() - m_fab->height() - 16);
        // Keeps the button above the sibling widget that fills the page.
        m_fab->raise();
    }
}

void PaymentTypesPage::render() {
    const PaymentTypesState &state = m_bloc->state();
    // Skips the reset when both the new list and the model are empty, as in the first loading
    // state.
    if (state.methods != QList<PaymentMethod>() || m_model->rowCount() != 0) {
        // Keep the current row across reloads when its method is still listed.
        const QModelIndex current = m_list->currentIndex();
        // The id must be read before setMethods, because the reset clears the current index. The
        // row number would not do, since a reload can move a method: if id 7 was in row 2 and
        // comes back in row 0, row 0 becomes current.
        const qint64 currentId = current.isValid() ? m_model->methodAt(current.row()).id : -1;
        m_model->setMethods(state.methods);
        for (int row = 0; row < m_model->rowCount(); ++row)
            if (m_model->methodAt(row).id == currentId) m_list->setCurrentIndex(m_model->index(row));
    }
    // The spinner is for an empty list only, so a reload with F5 or after a change leaves the
    // cards in view.
    if (state.isLoading && state.methods.isEmpty()) {
        m_stack->setCurrentWidget(m_loading);
    } else if (state.methods.isEmpty()) {
        // With nothing to list, a failed load and an empty result share this label; an error takes
        // precedence over the neutral text.
        m_message->setText(state.error.value_or(QStringLiteral("No hay métodos de pago")));
        m_stack->setCurrentWidget(m_message);
    } else {
        m_stack->setCurrentWidget(m_list);
    }
}

bool PaymentTypesPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_list->currentIndex();
        // Key_Enter is the one on the keypad. canEdit repeats the permission given to the
        // delegate, so the keyboard offers no more than the cards do. Without permission or a
        // current row the key goes on to the list.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && current.isValid() &&
            m_delegate->canEdit()) {
            showEditDialog(m_model->methodAt(current.row()));
            return true;
        }
        if (key->key() == Qt::Key_Delete && current.isValid() && m_delegate->canDelete()) {
            askToDelete(m_model->methodAt(current.row()));
            // True consumes the key, so the list does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PaymentTypesPage::keyPressEvent(QKeyEvent *event) {
    // Key presses that a focused child leaves unhandled travel up to the page, so Insert and F5
    // work from there too. Without the create permission Insert gets the default handling.
    if (event->key() == Qt::Key_Insert && allowed(kPaymentTypesCreatePermission)) {
        showAddDialog();
        return;
    }
    if (event->key() == Qt::Key_F5) {
        m_bloc->add(PaymentTypesLoaded{});
        return;
    }
    QWidget::keyPressEvent(event);
}

void PaymentTypesPage::showAddDialog() {
    // Checked here as well as on the buttons, so each way into the dialog meets the same rule.
    if (!allowed(kPaymentTypesCreatePermission)) return;
    QVBoxLayout *body = nullptr;
    QPushButton *save = nullptr;
    QDialog *dialog = formDialog(this, "payment_method_add_dialog", QStringLiteral("Nuevo método de pago"), &body, &save);
    QLineEdit *name = dialogField(dialog, body, "name_field", QStringLiteral("Nombre"), QString());
    name->setPlaceholderText(QStringLiteral("Ej. Transferencia, Efectivo"));
    auto *counter = new QLabel(QStringLiteral("0/%1").arg(kFieldMaxLength), dialog);
    counter->setObjectName(QStringLiteral("name_counter"));
    counter->setAlignment(Qt::AlignRight);
    counter->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px;"));
    body->addWidget(counter);
    // QString::size() counts UTF-16 units, the same measure as the field's maximum length, so the
    // counter reaches 120/120 exactly when typing stops being accepted.
    connect(name, &QLineEdit::textChanged, counter,
            [counter](const QString &text) { counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kFieldMaxLength)); });
    QLineEdit *reference =
        dialogField(dialog, body, "reference_field", QStringLiteral("Referencia del instrumento (opcional)"), QString());
    reference->setPlaceholderText(QStringLiteral("Ej. ****1234, CLABE enmascarada"));
    helpLine(dialog, body, QStringLiteral("Usa solo máscara o últimos dígitos; no guardes el PAN completo."));

    QLabel *error = errorLine(dialog, body);

    // A weak pointer: an open dialog must not prolong the bloc's life, and sendFromDialog handles
    // the case where it has gone.
    QPointer<PaymentTypesBloc> bloc = m_bloc.get();
    // Runs for each attempt and reads the fields again, so a retry after a failure sends what is
    // typed by then.
    connect(save, &QPushButton::clicked, dialog, [dialog, save, error, name, reference, bloc] {
        // A blank name has nothing to send.
        if (name->text().trimmed().isEmpty()) {
            dialog->accept();
            return;
        }
        const QString typed = reference->text();
        std::optional<QString> ref;
        // Blank text is passed on as no reference; other text goes as typed, and onAdded trims it.
        if (!typed.trimmed().isEmpty()) ref = typed;
        const PaymentTypesAdded event{name->text(), ref};
        sendFromDialog(dialog, save, error, bloc, [event](PaymentTypesBloc *holder, int ticket) {
            // The ticket is not known until sendFromDialog takes one, so the captured event stays
            // without it and a copy is stamped and sent.
            PaymentTypesAdded sent = event;
            sent.ticket = ticket;
            holder->add(sent);
        });
    });
    // Returns at once while the dialog stays up. The handlers therefore outlive this method and
    // capture pointers and values, not references to its locals.
    dialog->open();
    name->setFocus();
}

void PaymentTypesPage::showEditDialog(const PaymentMethod &method) {
    if (!allowed(kPaymentTypesUpdatePermission)) return;
    QVBoxLayout *body = nullptr;
    QPushButton *save = nullptr;
    QDialog *dialog =
        formDialog(this, "payment_method_edit_dialog", QStringLiteral("Editar método de pago"), &body, &save);
    QLineEdit *name = dialogField(dialog, body, "name_field", QStringLiteral("Nombre"), method.name);
    QLineEdit *reference = dialogField(dialog, body, "reference_field", QStringLiteral("Referencia del instrumento"),
                                       method.instrumentReference.value_or(QString()));
    helpLine(dialog, body, QStringLiteral("Vacía y guardar quita la referencia. Solo máscaras / últimos dígitos."));
    auto *active = new QCheckBox(QStringLiteral("Activo"), dialog);
    active->setObjectName(QStringLiteral("active_switch"));
    active->setChecked(method.isActive);
    body->addWidget(active);

    QLabel *error = errorLine(dialog, body);

    QPointer<PaymentTypesBloc> bloc = m_bloc.get();
    // The method is captured by value: a reload may replace the model's list while the dialog is
    // open. Changes are measured against the method as it was when the dialog opened.
    connect(save, &QPushButton::clicked, dialog, [dialog, save, error, name, reference, active, method, bloc] {
        UpdatePaymentMethodRequest request;
        const QString newName = name->text().trimmed();
        // A cleared name is set here as an empty text, which the request treats as no change:
        // emptying the name alone closes the dialog without a call.
        if (newName != method.name) request.name = newName;
        if (active->isChecked() != method.isActive) request.isActive = active->isChecked();
        const QString newReference = reference->text().trimmed();
        // Both sides are trimmed and none equals empty, so stray blanks are no change. Clearing
        // "****1234" sets the flag with an empty text, which removes the reference; leaving an
        // empty field empty does not set it.
        request.instrumentReferenceChanged =
            newReference != method.instrumentReference.value_or(QString()).trimmed();
        request.instrumentReference = newReference;
        // With nothing to send there is no outcome to wait for, so the dialog closes as if saved.
        if (request.isEmpty()) {
            dialog->accept();
            return;
        }
        const PaymentTypesUpdated event{method.id, request};
        sendFromDialog(dialog, save, error, bloc, [event](PaymentTypesBloc *holder, int ticket) {
            PaymentTypesUpdated sent = event;
            sent.ticket = ticket;
            holder->add(sent);
        });
    });
    dialog->open();
    name->setFocus();
}

void PaymentTypesPage::askToDelete(const PaymentMethod &method) {
    // The confirmation runs a modal loop: open it once the click or key that asked for it has been
    // handled, so a view closed meanwhile is not returned into, and with a copy of the method, since
    // a reload meanwhile replaces the list it came from.
    QMetaObject::invokeMethod(this, [this, method] { confirmDelete(method); }, Qt::QueuedConnection);
}

void PaymentTypesPage::confirmDelete(PaymentMethod method) {
    // Tested at this point because the call was queued, and the session may have changed since the
    // click or key.
    if (!allowed(kPaymentTypesDeletePermission)) return;
    // Confirming runs a nested event loop in which the page or the bloc can be destroyed, so both
    // are watched and no member is used until they are checked.
    QPointer<PaymentTypesPage> self(this);
    QPointer<PaymentTypesBloc> bloc = m_bloc.get();
    const bool confirmed = Dialogs::confirm(this, QStringLiteral("Eliminar método de pago"),
                                            QStringLiteral("¿Eliminar \"%1\"? Dejará de ofrecerse para cobrar; las ventas ya "
                                                           "cobradas con él, también las que una caja aún no ha "
                                                           "sincronizado, se conservan.")
                                                .arg(method.name),
                                            QStringLiteral("Cancelar"), QStringLiteral("Eliminar"), true);
    // The page may have closed while the question was open (the session ended): nothing to do then.
    if (!self || !confirmed || !bloc) return;
    // Sent with ticket 0. takeTicket starts at 1, so no open dialog takes this outcome for its
    // own. A failure reaches the user through the snackbar, and a success through the reload that
    // drops the card.
    bloc->add(PaymentTypesDeleted{method.id});
}
