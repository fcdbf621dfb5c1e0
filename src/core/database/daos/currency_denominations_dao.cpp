/*
 * Stores the cash denominations of a currency as a set that is always rewritten whole.
 * replaceForCurrency deletes the currency's rows and inserts the new ones under keys made by
 * rowIdFor, and getByCurrencyId reads them back in display order. Every method trims the currency
 * id, so a padded id reaches the same rows.
 */
#include "core/database/daos/currency_denominations_dao.h"

#include "core/database/daos/dao_rows.h"

#include <QLocale>

// For currency "c1", server id "17" gives "c1#17". Without one, value 100 at order 2 gives
// "c1#v:100.0:2" and value 0.5 at order 0 gives "c1#v:0.5:0".
QString CurrencyDenominationsDao::rowIdFor(const QString &currencyId, const CurrencyDenomination &d) {
    const QString currency = currencyId.trimmed();
    const QString serverId = d.id.value_or(QString()).trimmed();
    if (!serverId.isEmpty()) return currency + QLatin1Char('#') + serverId;
    // Shortest text that reads back as the same value, always with a fraction part (100.0, 0.5).
    QString value = QString::number(d.value, 'f', QLocale::FloatingPointShortest);
    if (!value.contains(QLatin1Char('.'))) value += QStringLiteral(".0");
    return currency + QStringLiteral("#v:") + value + QLatin1Char(':') + QString::number(d.sortOrder);
}

QCoro::Task<QList<CurrencyDenomination>> CurrencyDenominationsDao::getByCurrencyId(QString currencyId) {
    const QString id = currencyId.trimmed();
    if (id.isEmpty()) co_return {};
    auto fn = [id](Db &db) {
        auto st = db.prepare(QStringLiteral(
            "SELECT server_id, value, sort_order, is_active FROM currency_denominations WHERE currency_id = ? "
            "ORDER BY sort_order ASC, value DESC"));
        st.bindAll({id});
        QList<CurrencyDenomination> out;
        while (st.step()) {
            CurrencyDenomination d;
            d.id = daorows::optText(st, 0);
            const auto value = daorows::optReal(st, 1);
            // A denomination without a value has no usable default, so the whole read fails
            // instead of returning a zero.
            if (!value) throw RowTypeError("Valor inesperado en la columna \"value\": se esperaba un número");
            d.value = *value;
            d.sortOrder = static_cast<int>(daorows::optInteger(st, 2).value_or(0));
            // A NULL flag counts as active; a missing sort order above reads as 0.
            d.isActive = daorows::isNull(st, 3) || daorows::isOne(st, 3);
            out.append(d);
        }
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> CurrencyDenominationsDao::replaceForCurrency(QString currencyId, QList<CurrencyDenomination> denominations) {
    const QString id = currencyId.trimmed();
    if (id.isEmpty()) co_return;
    auto fn = [id, denominations = std::move(denominations)](Db &db) {
        db.transaction([&] {
            // Deleting first removes denominations absent from the new list, so an empty list
            // leaves the currency with none.
            db.exec(QStringLiteral("DELETE FROM currency_denominations WHERE currency_id = ?"), {id});
            // When two entries get the same row id, the later one in the list replaces the
            // earlier.
            auto st = db.prepare(QStringLiteral(
                "INSERT OR REPLACE INTO currency_denominations (row_id, currency_id, server_id, value, sort_order, "
                "is_active) VALUES (?, ?, ?, ?, ?, ?)"));
            for (const CurrencyDenomination &d : denominations) {
                const QString serverId = d.id.value_or(QString()).trimmed();
                // A blank server id is stored as no value, in step with rowIdFor, which then
                // builds the key from value and order.
                st.bindAll({rowIdFor(id, d), id, serverId.isEmpty() ? SqlValue() : SqlValue(serverId), d.value,
                            d.sortOrder, d.isActive});
                st.exec();
                st.reset();
            }
        });
    };
    co_await m_db->run(std::move(fn));
}
