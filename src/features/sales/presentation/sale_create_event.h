#pragma once
// The events the sale wizard's screens send to SaleCreateBloc. Each compares by its data.
#include "features/catalog/domain/contact.h"
#include "features/catalog/domain/location.h"
#include "features/sales/domain/sale_request.h"

#include <QString>

#include <optional>
#include <variant>

// Two lines are the same when every field is.
bool sameSaleCreateLine(const CreateSaleLineRequest &a, const CreateSaleLineRequest &b);

// The page opened, or "Reintentar" after a failed catalogue read.
struct SaleCreateStarted {
    bool operator==(const SaleCreateStarted &) const = default;
};
// 0 = store and customer, 1 = products, 2 = summary.
struct SaleCreateStepChanged {
    int step = 0;
    bool operator==(const SaleCreateStepChanged &) const = default;
};
struct SaleCreateLocationSelected {
    Location location;
    bool operator==(const SaleCreateLocationSelected &) const = default;
};
// None clears the customer.
struct SaleCreateContactSelected {
    std::optional<Contact> contact;
    bool operator==(const SaleCreateContactSelected &) const = default;
};
// The whole text of the notes field.
struct SaleCreateNotesUpdated {
    QString notes;
    bool operator==(const SaleCreateNotesUpdated &) const = default;
};
struct SaleCreateDiscountUpdated {
    double amount = 0;
    bool operator==(const SaleCreateDiscountUpdated &) const = default;
};
struct SaleCreateLineAdded {
    CreateSaleLineRequest line;
    friend bool operator==(const SaleCreateLineAdded &a, const SaleCreateLineAdded &b) {
        return sameSaleCreateLine(a.line, b.line);
    }
};
struct SaleCreateLineRemoved {
    qsizetype index = 0;
    bool operator==(const SaleCreateLineRemoved &) const = default;
};
// Replaces the line at `index`; no screen sends it yet.
struct SaleCreateLineUpdated {
    qsizetype index = 0;
    CreateSaleLineRequest line;
    friend bool operator==(const SaleCreateLineUpdated &a, const SaleCreateLineUpdated &b) {
        return a.index == b.index && sameSaleCreateLine(a.line, b.line);
    }
};
// "Confirmar orden".
struct SaleCreateSubmitted {
    bool operator==(const SaleCreateSubmitted &) const = default;
};

using SaleCreateEvent =
    std::variant<SaleCreateStarted, SaleCreateStepChanged, SaleCreateLocationSelected, SaleCreateContactSelected,
                 SaleCreateNotesUpdated, SaleCreateDiscountUpdated, SaleCreateLineAdded, SaleCreateLineRemoved,
                 SaleCreateLineUpdated, SaleCreateSubmitted>;
