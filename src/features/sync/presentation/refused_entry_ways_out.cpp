#include "features/sync/presentation/refused_entry_ways_out.h"

#include "services/dialogs.h"
#include "shared/utils/formatters.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

QString carryTargetText(const RefusedSyncEntry &entry) {
    return entry.carryTargetDay.isValid()
               ? QStringLiteral("brenmo abierto del %1").arg(Formatters::date(entry.carryTargetDay.startOfDay()))
               : QStringLiteral("brenmo abierto de su tienda");
}

QPushButton *wayOutButton(const QString &text, const char *name, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(false);
    // Beside the record it settles, not the page's main action.
    button->setProperty("variant", "outlined");
    return button;
}

}  // namespace

QString refusedEntryText(const RefusedSyncEntry &entry) {
    QString what = entry.kind;
    if (entry.amount)
        what += QStringLiteral(" de ") + Formatters::currency(*entry.amount, std::clamp(entry.moneyDecimals, 0, 8), QStringLiteral("$"));
    if (entry.recordedAt.isValid()) what += QStringLiteral(" (") + Formatters::dateTime(entry.recordedAt) + QLatin1Char(')');
    QString text = QStringLiteral("El servidor rechazó %1: %2").arg(what, entry.reason);
    if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    return text;
}

QList<QPushButton *> addRefusedEntryLine(QWidget *parent, QBoxLayout *layout, const RefusedSyncEntry &entry,
                                         std::function<void(RefusedWayOut)> act) {
    auto *label = new QLabel(refusedEntryText(entry), parent);
    label->setObjectName(QStringLiteral("refused_entry_text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #B42318; font-size: 12px;"));
    layout->addWidget(label);
    QList<QPushButton *> buttons;
    if (entry.carryTargetId)
        buttons << wayOutButton(QStringLiteral("Pasar al ") + carryTargetText(entry), "refused_entry_carry", parent);
    if (!entry.loss.isEmpty()) buttons << wayOutButton(QStringLiteral("Descartar"), "refused_entry_discard", parent);
    for (QPushButton *button : buttons) {
        const RefusedWayOut way = button->objectName() == QLatin1String("refused_entry_carry") ? RefusedWayOut::carry
                                                                                              : RefusedWayOut::discard;
        QObject::connect(button, &QPushButton::clicked, parent, [act, way] { act(way); });
        layout->addWidget(button);
    }
    return buttons;
}

bool askRefusedWayOut(QWidget *parent, const RefusedSyncEntry &entry, RefusedWayOut way) {
    if (way == RefusedWayOut::carry) {
        const QString counted = entry.counted.isEmpty() ? QString() : QStringLiteral(" (") + entry.counted + QLatin1Char(')');
        return Dialogs::confirm(parent, QStringLiteral("Pasar el conteo"),
                                QStringLiteral("El conteo físico rechazado%1 pasará al %2 y se enviará al sincronizar; "
                                               "el brenmo cerrado no cambia. ¿Pasar el conteo?")
                                    .arg(counted, carryTargetText(entry)),
                                QStringLiteral("Cancelar"), QStringLiteral("Pasar conteo"));
    }
    return Dialogs::confirm(parent, QStringLiteral("Descartar"),
                            entry.loss + QStringLiteral(" No se puede deshacer. ¿Descartarlo?"), QStringLiteral("Cancelar"),
                            QStringLiteral("Descartar"), true);
}

QCoro::Task<> takeRefusedWayOut(std::shared_ptr<SyncEngine> engine, RefusedSyncEntry entry, RefusedWayOut way) {
    if (way == RefusedWayOut::carry) co_await engine->carryRefusedCount(entry.entryId, entry.carryTargetId.value_or(QString()));
    else co_await engine->discardRefusedEntry(entry.entryId);
}

QString refusedWayOutDone(const RefusedSyncEntry &entry, RefusedWayOut way) {
    if (way == RefusedWayOut::carry)
        return QStringLiteral("El conteo pasó al %1: se enviará al sincronizar.").arg(carryTargetText(entry));
    return QStringLiteral("Se descartó %1.").arg(entry.kind);
}
