#pragma once
#include "features/catalog/data/catalog_repository.h"

#include <deque>
#include <stdexcept>

// Answers getLocations from a script: each call takes the next answer (a list, or a failure);
// getCurrencies gives `currencies`, or fails while `currenciesFail` is set.
class FakeCatalogRepository : public CatalogRepository {
public:
    struct Answer {
        std::vector<Location> locations;
        bool fail = false;
    };
    std::deque<Answer> answers;
    std::vector<bool> calls;  // the forceRefresh flag of each call

    QCoro::Task<QList<Location>> getLocations(bool forceRefresh) override {
        calls.push_back(forceRefresh);
        if (answers.empty()) co_return QList<Location>{};
        Answer answer = answers.front();
        answers.pop_front();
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
};
