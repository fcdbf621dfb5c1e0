#pragma once
// What a shift closing declares and sends: the non-cash takings per payment method and the body
// of the close call, with the readers of the queued "shift_close" payload.
#include "core/api/record_origin.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The non-cash amount taken through one payment method during a shift, in the base currency.
struct DeclaredNonCashLine {
    DeclaredNonCashLine() = default;
    DeclaredNonCashLine(qint64 methodId, double taken, QString name = QString())
        : paymentMethodId(methodId), amount(taken), methodName(std::move(name)) {}

    qint64 paymentMethodId = 0;
    double amount = 0;
    // The method's name for the screen, when the source gave it; never sent.
    QString methodName;

    // Equal by method and amount.
    bool operator==(const DeclaredNonCashLine &other) const {
        return paymentMethodId == other.paymentMethodId && amount == other.amount;
    }

    QJsonObject toJson() const;
    // "paymentMethodId" and "amount" must be JSON numbers (the id truncated); throws JsonFormatError.
    static DeclaredNonCashLine fromJson(const QJsonObject &json);
    // The lines of a queued "shift_close" payload above the payment tolerance, in list order;
    // elements that are not objects are skipped, and a non-list value gives none.
    static QList<DeclaredNonCashLine> parseFromClosePayload(const QJsonObject &payload);
    // Whether the payload holds the older single non-cash total (a number above the tolerance).
    static bool payloadHasLegacyNonCashAmount(const QJsonObject &payload);
    // The lines worth sending: amounts above the payment tolerance, in order.
    static QList<DeclaredNonCashLine> significant(const QList<DeclaredNonCashLine> &lines);
};

// The cash a shift took in one currency other than the base one: the units its cash payments took
// in that currency (the change handed back beyond a payment's figure is not in it) and what those
// units were worth in the base currency at the rate of each sale. The drawer's count values them at
// today's rate; the gap between the two is the rate's move, not cash over or missing.
struct ForeignCashTaking {
    QString currencyId;
    QString currencyCode;
    double amountForeign = 0;
    double bookedBaseAmount = 0;  // on the cent grid
    // The rate every payment was taken at, when they share one.
    std::optional<double> exchangeRate;

    bool operator==(const ForeignCashTaking &) const = default;
};

struct ShiftCloseRequestBody {
    double actualPhysicalCash = 0;
    QList<DeclaredNonCashLine> declaredNonCashLines;
    std::optional<QString> notes;
    // When and by whom the shift was closed on the till.
    std::optional<RecordOrigin> origin = std::nullopt;

    // "actualPhysicalCash" and "actualCash" (the same value), "actualNonCashDeclared" only with a
    // line above the tolerance, "notes" trimmed and only when not blank.
    QJsonObject toJson() const;
};
