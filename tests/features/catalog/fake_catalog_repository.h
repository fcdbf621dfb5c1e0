#pragma once
#include "features/catalog/data/catalog_repository.h"

#include "core/async/async_event.h"

#include <QHash>
#include <QStringList>

#include <deque>
#include <stdexcept>

// Answers getLocations from a script: each call takes the next answer (a list, or a failure);
// getCurrencies gives `currencies`, or fails while `currenciesFail` is set; getCurrencyDenominations
// gives the values listed for the currency, or fails while `denominationsFail` is set.
class FakeCatalogRepository : public CatalogRepository {
public:
    struct Answer {
        std::vector<Location> locations;
        bool fail = false;
        // When set, the answer waits until the event is set, so a test can hold one read while
        // another overtakes it.
        std::shared_ptr<AsyncEvent> gate = nullptr;
    };
    std::deque<Answer> answers;
    std::vector<bool> calls;  // the forceRefresh flag of each call

    QCoro::Task<QList<Location>> getLocations(bool forceRefresh) override {
        calls.push_back(forceRefresh);
        if (answers.empty()) co_return QList<Location>{};
        Answer answer = answers.front();
        answers.pop_front();
        if (answer.gate) co_await answer.gate->wait();
        if (answer.fail) throw std::runtime_error("sin conexión");
        co_return QList<Location>(answer.locations.begin(), answer.locations.end());
    }

    QList<CurrencyInfo> currencies;
    bool currenciesFail = false;
    int currencyReads = 0;

    QCoro::Task<QList<CurrencyInfo>> getCurrencies() override {
        ++currencyReads;
        if (currenciesFail) throw std::runtime_error("tabla de monedas ilegible");
        co_return QList<CurrencyInfo>(currencies);  // a copy: co_return of an lvalue moves it
    }

    QHash<QString, QList<double>> denominations;
    bool denominationsFail = false;
    QStringList denominationReads;

    QCoro::Task<QList<CurrencyDenomination>> getCurrencyDenominations(QString currencyId) override {
        denominationReads.append(currencyId);
        if (denominationsFail) throw std::runtime_error("Error del servidor");
        QList<CurrencyDenomination> out;
        for (double value : denominations.value(currencyId.trimmed())) out.append({std::nullopt, value, 0, true});
        co_return out;
    }
};
