/*
 * Pins down the JSON that sale requests and their payments write, the totals worked out from them,
 * and which payloads read back or throw. Small builders make the requests. The writer tests
 * compare the objects that toJson returns with parsed expected text, so key order and spacing play
 * no part. The reader tests send a value out through toJson or toQueuePayload and back in, then
 * compare the two dump texts, or feed hand-written JSON straight to the readers. No state is
 * shared between the tests.
 */
#include "core/utils/json_fields.h"
#include "features/sales/domain/sale_request.h"
#include "support/test_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

namespace {
using testsupport::obj;


// Serves the failure messages; the comparisons themselves are made on the JSON objects, not on
// this text.
std::string compact(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Every field of a request as one text, so that two requests compare field by field (the request
// types have no equality of their own) and a difference shows which field it is.
QString opt(const std::optional<QString> &s) { return s ? QStringLiteral("'%1'").arg(*s) : QStringLiteral("-"); }
// 17 significant digits tell any two different doubles apart, so a value changed slightly by a
// round trip still shows. An absent value prints as "-", which no number does.
QString opt(const std::optional<double> &d) { return d ? QString::number(*d, 'g', 17) : QStringLiteral("-"); }
// Keeps the order of the lines, so the same denominations in another order count as a difference.
// {{100, 2}, {0.25, 4}} gives "100x2,0.25x4".
QString lines(const QList<PaymentDenominationLine> &l) {
    QStringList out;
    for (const auto &d : l) out << QStringLiteral("%1x%2").arg(d.value, 0, 'g', 17).arg(d.quantity);
    return out.join(QLatin1Char(','));
}
// QString::arg fills the lowest numbered place that is left, so the arguments must stay in the
// order of the numbers. The last call passes eight texts at once for %3 to %10, and a "%" inside a
// reference is then not taken for a place to fill.
QString dump(const CreateSaleOrderPaymentRequest &p) {
    return QStringLiteral("method=%1 amount=%2 base=%3 ref=%4 cur=%5 foreign=%6 rate=%7 tender=[%8] change=[%9] dcur=%10")
        .arg(p.paymentMethodId)
        .arg(p.amount, 0, 'g', 17)
        .arg(opt(p.baseAmount), opt(p.reference), opt(p.currencyId), opt(p.amountForeign), opt(p.exchangeRateSnapshot),
             lines(p.tenderDenominations), lines(p.changeDenominations), opt(p.denominationCurrencyId));
}
QString dump(const CreateSaleRequest &r) {
    QString out = QStringLiteral("loc='%1' contact=%2 notes=%3 discount=%4\n")
                      .arg(r.locationId, opt(r.contactId), opt(r.notes))
                      .arg(r.discountAmount, 0, 'g', 17);
    for (const auto &l : r.items)
        out += QStringLiteral("  line product='%1' name='%2' qty=%3 price=%4 discount=%5\n")
                   .arg(l.productId, l.productName)
                   .arg(l.quantity)
                   .arg(opt(l.unitPrice))
                   .arg(l.discount, 0, 'g', 17);
    // An absent payment list gets its own text and an empty one prints nothing, so a reader that
    // confused the two would be caught.
    if (!r.payments) return out + QStringLiteral("  no payments");
    for (const auto &p : *r.payments) out += QStringLiteral("  pay ") + dump(p) + QLatin1Char('\n');
    return out;
}

// Without a price the line keeps an empty optional, which is not the same as a price of 0: the
// writer then sends no unitPrice at all.
CreateSaleLineRequest requestLine(const QString &productId, qint64 quantity, std::optional<double> price = std::nullopt,
                           double discount = 0, const QString &name = QString()) {
    CreateSaleLineRequest l;
    l.productId = productId;
    l.productName = name;
    l.quantity = quantity;
    l.unitPrice = price;
    l.discount = discount;
    return l;
}

// Leaves the optional fields empty, so a test that needs a base amount, a reference or a currency
// sets it afterwards.
CreateSaleOrderPaymentRequest requestPayment(qint64 method, double amount) {
    CreateSaleOrderPaymentRequest p;
    p.paymentMethodId = method;
    p.amount = amount;
    return p;
}

// The amount is the foreign amount at the given rate: 10 at 120 gives 1200. A rate of 0 therefore
// makes the amount 0, and a rate that is not a number makes the amount not a number either.
CreateSaleOrderPaymentRequest foreignPayment(const QString &currency, double foreignAmount, double rate) {
    auto p = requestPayment(2, foreignAmount * rate);
    p.currencyId = currency;
    p.amountForeign = foreignAmount;
    p.exchangeRateSnapshot = rate;
    return p;
}

// The notes are present but hold a null text, which is not the same as having no notes. The
// expected bodies built on this request have no notes key, so creating a sale drops empty notes.
CreateSaleRequest storeThreeRequest() {
    CreateSaleRequest r;
    r.locationId = QStringLiteral("3");
    r.notes = QString();
    r.items = {requestLine(QStringLiteral("45"), 2)};
    return r;
}

}  // namespace

// Numbers are compared by value: Qt writes a whole real without ".0", which every reader accepts.
TEST(SaleRequestWriter, RequestBodies) {
    struct Case {
        const char *name;
        CreateSaleRequest request;
        const char *expected;
    };
    QList<Case> cases;
    cases.append({"store 3 with one line", storeThreeRequest(),
                  R"({"locationId": 3, "discountAmount": 0.0, "items": [{"productId": 45, "quantity": 2, "discount": 0.0}]})"});
    {
        auto r = storeThreeRequest();
        r.contactId = QStringLiteral("   ");
        r.payments = QList<CreateSaleOrderPaymentRequest>{};
        cases.append({"blank contact and empty payments are not sent", r,
                      R"({"locationId": 3, "discountAmount": 0.0, "items": [{"productId": 45, "quantity": 2, "discount": 0.0}]})"});
    }
    {
        // Ids are trimmed, and those that read as whole numbers go out as numbers: " 12 " becomes
        // 12 and "-7" becomes -7, while "C-12a" and "abc9" stay text. Notes made of spaces are
        // sent untouched, unlike the empty notes of store 3. The name "Arroz" must not appear in
        // the body, and the line without a price has no unitPrice key.
        CreateSaleRequest r;
        r.locationId = QStringLiteral(" 12 ");
        r.contactId = QStringLiteral(" C-12a ");
        r.notes = QStringLiteral("  ");
        r.discountAmount = 0.5;
        r.items = {requestLine(QStringLiteral("abc9"), 3, 2.5, 1, QStringLiteral("Arroz")), requestLine(QStringLiteral("-7"), 1)};
        r.payments = QList<CreateSaleOrderPaymentRequest>{requestPayment(4, 6)};
        cases.append({"ids, notes of spaces, price and payments", r,
                      R"({"locationId": 12, "contactId": "C-12a", "notes": "  ", "discountAmount": 0.5,
                          "items": [{"productId": "abc9", "quantity": 3, "unitPrice": 2.5, "discount": 1.0},
                                    {"productId": -7, "quantity": 1, "discount": 0.0}],
                          "payments": [{"paymentMethodId": 4, "amount": 6.0}]})"});
    }
    {
        // Twenty nines do not fit in 64 bits, whose signed limit is about 9.2e18, so the id stays
        // text instead of losing digits. A blank store id is still sent, spaces included, where a
        // blank contact is left out. The items key is written even for an empty list.
        CreateSaleRequest r;
        r.locationId = QStringLiteral("   ");
        r.contactId = QStringLiteral("99999999999999999999");
        cases.append({"blank store id as it is, an id too big for an integer as text", r,
                      R"({"locationId": "   ", "contactId": "99999999999999999999", "discountAmount": 0.0, "items": []})"});
    }
    for (const auto &c : cases) EXPECT_EQ(c.request.toJson(), obj(c.expected)) << c.name << "\n" << compact(c.request.toJson());
}

// The three currency fields go out together or not at all: a blank currency, a foreign amount of
// 0, or a rate that is 0 or not a number drops them all and leaves the plain amount. The
// currencyId key has two uses, the payment's foreign currency or, for a payment that is not
// foreign, the currency of its denominations.
TEST(SaleRequestWriter, PaymentCurrencyFields) {
    struct Case {
        const char *name;
        CreateSaleOrderPaymentRequest payment;
        const char *expected;
    };
    QList<Case> cases;
    cases.append({"foreign payment", foreignPayment(QStringLiteral(" 2 "), 10, 120),
                  R"({"paymentMethodId": 2, "amount": 1200.0, "currencyId": 2, "amountForeign": 10.0, "exchangeRateSnapshot": 120.0})"});
    cases.append({"foreign payment with rate 0 sends no currency fields", foreignPayment(QStringLiteral("2"), 10, 0),
                  R"({"paymentMethodId": 2, "amount": 0.0})"});
    cases.append({"foreign amount 0", foreignPayment(QStringLiteral("2"), 0, 120), R"({"paymentMethodId": 2, "amount": 0.0})"});
    {
        // Not-a-number is unequal to everything, 0 included, so a check for a rate of 0 alone
        // would let it through. The amount is set again because the builder multiplied it by that
        // rate.
        auto p = foreignPayment(QStringLiteral("2"), 10, std::nan(""));
        p.amount = 5;
        cases.append({"rate that is not a number", p, R"({"paymentMethodId": 2, "amount": 5})"});
    }
    cases.append({"blank currency", foreignPayment(QStringLiteral("  "), 10, 120), R"({"paymentMethodId": 2, "amount": 1200.0})"});
    {
        // The denomination currency is written under currencyId here, with no foreign amount or
        // rate beside it. The reference is trimmed to "op 77".
        auto p = requestPayment(1, 200);
        p.tenderDenominations = {{100, 2}};
        p.denominationCurrencyId = QStringLiteral("1");
        p.reference = QStringLiteral("  op 77  ");
        p.baseAmount = 190;
        cases.append({"base currency with denominations", p,
                      R"({"paymentMethodId": 1, "amount": 200.0, "baseAmount": 190.0, "reference": "op 77", "currencyId": 1,
                          "tenderDenominations": [{"value": 100.0, "quantity": 2}]})"});
        // The case above holds its own copy of the payment, so changing p here does not alter it.
        // Without a currency the tender lines are dropped, and a blank reference is dropped as
        // well.
        p.denominationCurrencyId.reset();
        p.reference = QStringLiteral("   ");
        cases.append({"denominations without their currency are not sent", p,
                      R"({"paymentMethodId": 1, "amount": 200.0, "baseAmount": 190.0})"});
    }
    {
        // Both currencies are set and the foreign one wins: currencyId is "USD" and the 9 appears
        // nowhere. The change lines are still sent, in their given order.
        auto p = foreignPayment(QStringLiteral("USD"), 5, 2);
        p.changeDenominations = {{1, 3}, {0.5, 1}};
        p.denominationCurrencyId = QStringLiteral("9");
        cases.append({"foreign payment with change lines ignores the denomination currency", p,
                      R"({"paymentMethodId": 2, "amount": 10.0, "currencyId": "USD", "amountForeign": 5.0, "exchangeRateSnapshot": 2.0,
                          "changeDenominations": [{"value": 1.0, "quantity": 3}, {"value": 0.5, "quantity": 1}]})"});
    }
    for (const auto &c : cases) EXPECT_EQ(c.payment.toJson(), obj(c.expected)) << c.name << "\n" << compact(c.payment.toJson());
}

// An update tells "not given" from "given as empty". Null notes are sent as "" and an empty
// payment list as [], both of which creating a sale leaves out. A blank contact is the exception
// and is dropped here too. A discount of 0 counts as given.
TEST(SaleRequestWriter, UpdateSendsOnlyWhatIsPresent) {
    UpdateSaleRequest u;
    u.id = QStringLiteral("812");
    EXPECT_EQ(u.toJson(), QJsonObject{}) << "the id is not part of the body";

    u.locationId = QStringLiteral(" 7 ");
    u.contactId = QStringLiteral("  ");
    u.notes = QString();
    u.discountAmount = 0;
    u.items = QList<CreateSaleLineRequest>{requestLine(QStringLiteral("45"), 1, 3.0)};
    u.payments = QList<CreateSaleOrderPaymentRequest>{};
    EXPECT_EQ(u.toJson(), obj(R"({"locationId": 7, "notes": "", "discountAmount": 0,
                                  "items": [{"productId": 45, "quantity": 1, "unitPrice": 3, "discount": 0}], "payments": []})"))
        << compact(u.toJson());
}

TEST(SaleRequestTotals, SubtotalAndTotal) {
    EXPECT_DOUBLE_EQ(requestLine(QStringLiteral("1"), 3, 2.5, 1).subtotal(), 6.5);
    EXPECT_DOUBLE_EQ(requestLine(QStringLiteral("1"), 4, std::nullopt, 1.25).subtotal(), -1.25);

    CreateSaleRequest r;
    EXPECT_EQ(r.total(), 0.0);
    r.items = {requestLine(QStringLiteral("1"), 3, 2.5, 1)};
    r.discountAmount = 0.5;
    EXPECT_DOUBLE_EQ(r.total(), 6.0);
    r.items.append(requestLine(QStringLiteral("2"), 2, std::nullopt, 0.75));
    EXPECT_DOUBLE_EQ(r.total(), 5.25);
}

// The total is what the customer pays: a method's surcharge, carried by its payment as the amount
// beyond the base amount, is part of it (1.300 split into cash and a 3 % card line gives 1.301,20).
TEST(SaleRequestTotals, ASurchargeCarriedByThePaymentsIsInTheTotal) {
    const auto pay = [](double amount, std::optional<double> base) {
        CreateSaleOrderPaymentRequest p;
        p.paymentMethodId = 1;
        p.amount = amount;
        p.baseAmount = base;
        return p;
    };
    CreateSaleRequest r;
    r.items = {requestLine(QStringLiteral("1"), 1, 1300, 0)};
    EXPECT_EQ(r.surcharge(), 0);  // no payments
    // The payment without a base amount adds no surcharge; the other adds 41.2 - 40 = 1.2. The
    // bases cover the goods exactly, 1260 + 40 = 1300.
    r.payments = QList<CreateSaleOrderPaymentRequest>{pay(1260, std::nullopt), pay(41.2, 40)};
    // Compared exactly on purpose: in doubles 41.2 - 40 is not quite 1.2, so this holds only if
    // the surcharge is rounded.
    EXPECT_EQ(r.surcharge(), 1.2);
    EXPECT_DOUBLE_EQ(r.total(), 1301.2);
    // Here amount less base is -0.01. Counting it would take the total below the 1300 of the
    // goods.
    r.payments = QList<CreateSaleOrderPaymentRequest>{pay(1300, 1300.01)};  // a base above the amount adds nothing
    EXPECT_EQ(r.surcharge(), 0);
    EXPECT_DOUBLE_EQ(r.total(), 1300);
}

TEST(SaleRequestReader, PaymentsWrittenReadBackEqual) {
    // These payments hold values the writer leaves as they are, with no padded or blank texts,
    // because those are trimmed or dropped on the way out and could not come back equal.
    QList<CreateSaleOrderPaymentRequest> payments;
    payments << requestPayment(1, 25.5);
    {
        auto p = requestPayment(3, 105);
        p.baseAmount = 100;
        p.reference = QStringLiteral("Zelle 4411");
        payments << p;
    }
    {
        // The denomination currency stays unset although there are tender and change lines: a
        // foreign payment does not write it, so it would be lost on the way back.
        auto p = foreignPayment(QStringLiteral("2"), 10, 120);
        p.tenderDenominations = {{5, 2}};
        p.changeDenominations = {{1, 1}};
        payments << p;
    }
    payments << foreignPayment(QStringLiteral("EUR"), 3.5, 1.07);
    {
        auto p = requestPayment(1, 200);
        p.tenderDenominations = {{100, 2}, {0.25, 4}};
        p.denominationCurrencyId = QStringLiteral("1");
        payments << p;
    }
    {
        auto p = requestPayment(1, 50);
        p.changeDenominations = {{20, 1}};
        p.denominationCurrencyId = QStringLiteral("CUP");
        payments << p;
    }
    // The kind of payment is checked apart from the fields, since the reader has to work out from
    // the foreign amount and the rate which of its two meanings currencyId has.
    for (const auto &p : payments) {
        const auto back = CreateSaleOrderPaymentRequest::fromJson(p.toJson());
        EXPECT_EQ(dump(back), dump(p)) << compact(p.toJson());
        EXPECT_EQ(back.isMulticurrencyForeign(), p.isMulticurrencyForeign()) << compact(p.toJson());
    }
}

TEST(SaleRequestReader, PaymentReaderCases) {
    // Fractions are cut off, not rounded: method 3.9 becomes 3 and quantity 1.8 becomes 1.
    // paymentReference stands in for a missing reference. With no foreign amount or rate, currency
    // 1 is taken as that of the tender lines.
    auto p = CreateSaleOrderPaymentRequest::fromJson(
        obj(R"({"paymentMethodId": 3.9, "amount": 10, "paymentReference": "  ref 1  ", "currencyId": 1,
               "tenderDenominations": [{"value": 10, "quantity": 1.8}]})"));
    EXPECT_EQ(p.paymentMethodId, 3);
    EXPECT_EQ(p.reference, QStringLiteral("ref 1"));
    EXPECT_FALSE(p.currencyId);
    EXPECT_EQ(p.denominationCurrencyId, QStringLiteral("1"));
    EXPECT_EQ(p.tenderDenominations, (QList<PaymentDenominationLine>{{10, 1}}));

    // When both keys are present, reference wins over paymentReference.
    p = CreateSaleOrderPaymentRequest::fromJson(obj(R"({"paymentMethodId": 1, "amount": 1, "reference": "A", "paymentReference": "B"})"));
    EXPECT_EQ(p.reference, QStringLiteral("A"));

    // Denominations that are not a list read as no lines and do not throw, while a bad entry
    // inside a list does, as the unreadable payloads below show.
    p = CreateSaleOrderPaymentRequest::fromJson(obj(R"({"paymentMethodId": 1, "amount": 1, "reference": "   ", "currencyId": "2",
                                                        "amountForeign": 10, "exchangeRateSnapshot": 0,
                                                        "tenderDenominations": {}, "changeDenominations": "x"})"));
    EXPECT_FALSE(p.reference);
    EXPECT_FALSE(p.currencyId) << "a rate of 0 is not a foreign payment";
    EXPECT_FALSE(p.amountForeign);
    EXPECT_FALSE(p.exchangeRateSnapshot);
    EXPECT_FALSE(p.denominationCurrencyId) << "no denomination lines, so no currency for them";
    EXPECT_TRUE(p.tenderDenominations.isEmpty());
    EXPECT_TRUE(p.changeDenominations.isEmpty());

    // Reading keeps the spaces that writing trims, so this payment would not come back the same
    // after a second trip.
    p = CreateSaleOrderPaymentRequest::fromJson(obj(R"({"paymentMethodId": 1, "amount": 1, "currencyId": " 2 ",
                                                        "amountForeign": 10, "exchangeRateSnapshot": 120})"));
    EXPECT_EQ(p.currencyId, QStringLiteral(" 2 ")) << "a foreign currency is kept as read";
}

TEST(SaleRequestReader, QueuedPayloadReadsBackIntoTheSameRequest) {
    CreateSaleRequest r;
    r.locationId = QStringLiteral("3");
    r.contactId = QStringLiteral("C-9");
    r.notes = QStringLiteral("para llevar");
    r.discountAmount = 1.5;
    r.items = {requestLine(QStringLiteral("45"), 2, 3.25, 0.5, QStringLiteral("Café 250 g")),
               requestLine(QStringLiteral("sku-7"), 1, std::nullopt, 0, QStringLiteral("Bolsa"))};
    auto card = requestPayment(3, 5);
    card.reference = QStringLiteral("4411");
    // The foreign payment is worth 0.05 x 120 = 6, so the payments come to 11 while the goods less
    // discounts come to 4.5. Neither writing nor reading compares the two, so the payload need not
    // balance.
    r.payments = QList<CreateSaleOrderPaymentRequest>{card, foreignPayment(QStringLiteral("2"), 0.05, 120)};

    const QJsonObject queued = r.toQueuePayload();
    QJsonObject body = r.toJson();
    EXPECT_FALSE(body.value(QStringLiteral("items")).toArray().at(0).toObject().contains(QStringLiteral("productName")));
    QJsonObject withoutNames = queued;
    // This is a copy of the array. The names are removed from the copy, which then has to be put
    // back under "items" for the comparison to see the change.
    QJsonArray items = queued.value(QStringLiteral("items")).toArray();
    EXPECT_EQ(items.at(0).toObject().value(QStringLiteral("productName")), QStringLiteral("Café 250 g"));
    for (auto it = items.begin(); it != items.end(); ++it) {
        QJsonObject item = it->toObject();
        item.remove(QStringLiteral("productName"));
        *it = item;
    }
    withoutNames.insert(QStringLiteral("items"), items);
    EXPECT_EQ(withoutNames, body) << "apart from the names the payload is the request body";

    EXPECT_EQ(dump(CreateSaleRequest::fromQueuePayload(queued)), dump(r));

    // What the replay adds to a stored payload does not disturb reading it.
    QJsonObject replayed = queued;
    replayed.insert(QStringLiteral("_serverOrderId"), QStringLiteral("812"));
    EXPECT_EQ(dump(CreateSaleRequest::fromQueuePayload(replayed)), dump(r));
}

TEST(SaleRequestReader, QueuedPayloadLenientParts) {
    // A missing store id reads as empty text and a missing discount as 0. Notes are trimmed here,
    // though the writer sends their spaces. Quantities are cut to whole numbers, 2.7 to 2.
    const auto r = CreateSaleRequest::fromQueuePayload(
        obj(R"({"contactId": "  ", "notes": "  nota  ", "payments": {"paymentMethodId": 1},
               "items": [{"productId": 12, "quantity": 2.7, "discount": 0.25}, {"productId": "x", "quantity": -1.5}]})"));
    EXPECT_EQ(r.locationId, QString());
    EXPECT_FALSE(r.contactId);
    EXPECT_EQ(r.notes, QStringLiteral("nota"));
    EXPECT_EQ(r.discountAmount, 0.0);
    EXPECT_FALSE(r.payments) << "payments that are not a list are left out";
    ASSERT_EQ(r.items.size(), 2);
    EXPECT_EQ(r.items[0].productId, QStringLiteral("12"));
    EXPECT_EQ(r.items[0].productName, QString());
    EXPECT_EQ(r.items[0].quantity, 2);
    EXPECT_FALSE(r.items[0].unitPrice);
    EXPECT_EQ(r.items[0].discount, 0.25);
    EXPECT_EQ(r.items[1].quantity, -1) << "truncated toward zero";
    EXPECT_EQ(r.items[1].discount, 0.0);

    // An empty payment list stays present, unlike a missing one or one that is not a list. An
    // empty item list is accepted too.
    const auto empty = CreateSaleRequest::fromQueuePayload(obj(R"({"items": [], "payments": []})"));
    ASSERT_TRUE(empty.payments);
    EXPECT_TRUE(empty.payments->isEmpty());
}

// The item list is the one required key at the top level, so {} and a null list both throw.
// Numbers must be JSON numbers: "2", "2,5" and true are refused, not converted. A quantity of
// 1e300 fits no integer and throws instead of being cut. One bad entry in a list of items,
// payments or denominations fails the whole read, so no sale comes back with a line or payment
// silently missing.
TEST(SaleRequestReader, UnreadablePayloadsFailAsAWhole) {
    const char *const bad[] = {
        R"({})",
        R"({"items": null})",
        R"({"items": {"productId": 1, "quantity": 1}})",
        R"({"items": "[]"})",
        R"({"items": [1]})",
        R"({"items": [{"productId": 1}]})",
        R"({"items": [{"productId": 1, "quantity": "2"}]})",
        R"({"items": [{"productId": 1, "quantity": 1e300}]})",
        R"({"items": [{"productId": 1, "quantity": 1, "unitPrice": "2,5"}]})",
        R"({"items": [{"productId": 1, "quantity": 1, "discount": true}]})",
        R"({"items": [], "discountAmount": "0"})",
        R"({"items": [], "payments": [1]})",
        R"({"items": [], "payments": [{"amount": 5}]})",
        R"({"items": [], "payments": [{"paymentMethodId": 1}]})",
        R"({"items": [], "payments": [{"paymentMethodId": 1, "amount": "5"}]})",
        R"({"items": [], "payments": [{"paymentMethodId": "1", "amount": 5}]})",
        R"({"items": [], "payments": [{"paymentMethodId": 1, "amount": 5, "amountForeign": "10"}]})",
        R"({"items": [], "payments": [{"paymentMethodId": 1, "amount": 5, "tenderDenominations": [2]}]})",
        R"({"items": [], "payments": [{"paymentMethodId": 1, "amount": 5, "tenderDenominations": [{"value": 1}]}]})",
        R"({"items": [], "payments": [{"paymentMethodId": 1, "amount": 5, "changeDenominations": [{"quantity": 1}]}]})",
        R"({"items": [], "payments": [{"paymentMethodId": 1, "amount": 5, "changeDenominations": [{"value": "1", "quantity": 1}]}]})",
    };
    for (const char *json : bad) EXPECT_THROW(CreateSaleRequest::fromQueuePayload(obj(json)), JsonFormatError) << json;
}
