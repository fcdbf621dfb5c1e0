#pragma once
// Cash denominations per currency ("currency_denominations").
#include "core/database/daos/dao_base.h"
#include "features/catalog/domain/currency_denomination.h"

#include <QList>
#include <QString>

class CurrencyDenominationsDao : public DaoBase {
public:
    explicit CurrencyDenominationsDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    // By sort order, largest value first among equal orders; inactive ones included. A blank
    // currency id gives nothing without a query.
    QCoro::Task<QList<CurrencyDenomination>> getByCurrencyId(QString currencyId);
    // Replaces the currency's denominations in one transaction; a blank id does nothing.
    QCoro::Task<> replaceForCurrency(QString currencyId, QList<CurrencyDenomination> denominations);

    // "<currency>#<server id>", or "<currency>#v:<value>:<sort order>" without a server id, so two
    // id-less denominations of the same value and order share one row.
    static QString rowIdFor(const QString &currencyId, const CurrencyDenomination &denomination);
};
