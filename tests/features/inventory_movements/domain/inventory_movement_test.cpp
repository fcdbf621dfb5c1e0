// Readers and writers of the stock movement records: type and cause vocabulary, the server's JSON,
// the local rows and the queued request.
#include "features/inventory_movements/domain/create_inventory_movement_request.h"
#include "features/inventory_movements/domain/inventory_movement.h"

#include "core/utils/json_fields.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Text that does not parse, or whose root is not an object, yields an empty object without an
// error. A typo in a test's JSON therefore shows up as missing fields.
QJsonObject parse(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

}  // namespace

// The two vocabularies treat unknown input differently: a type falls back to entry, while a cause
// stays empty so that the caller can tell it was not understood.
TEST(InventoryMovementVocabulary, TypesAndCausesReadAsTheServerWritesThem) {
    struct TypeCase {
        QJsonValue value;
        InventoryMovementType expected;
    };
    // A type is read from its code, from the code as text, or from its English name, ignoring case
    // and outer spaces. Everything else, including the Spanish word "salida", an out-of-range 7
    // and a missing value, becomes entry.
    const QList<TypeCase> types{
        {QJsonValue(1), InventoryMovementType::exit},
        {QJsonValue("exit"), InventoryMovementType::exit},
        {QJsonValue(" EXIT "), InventoryMovementType::exit},
        {QJsonValue("1"), InventoryMovementType::exit},
        {QJsonValue(2), InventoryMovementType::adjustment},
        {QJsonValue("Adjustment"), InventoryMovementType::adjustment},
        {QJsonValue("salida"), InventoryMovementType::entry},
        {QJsonValue(0), InventoryMovementType::entry},
        {QJsonValue(7), InventoryMovementType::entry},
        {QJsonValue(QJsonValue::Undefined), InventoryMovementType::entry},
    };
    for (const TypeCase &c : types)
        EXPECT_EQ(InventoryMovementTypeX::fromApi(c.value), c.expected) << jsonf::textForm(c.value).toStdString();

    struct CauseCase {
        QJsonValue value;
        std::optional<InventoryMovementCause> expected;
    };
    // Case is ignored and a hyphen counts as an underscore, so "Customer-Return" matches
    // customer_return. "customerReturn" has no separator between its words and matches nothing.
    const QList<CauseCase> causes{
        {QJsonValue("Customer-Return"), InventoryMovementCause::customerReturn},
        {QJsonValue("customerReturn"), std::nullopt},
        {QJsonValue("Transfer-In"), InventoryMovementCause::transferIn},
        {QJsonValue(" inventory_count "), InventoryMovementCause::inventoryCount},
        {QJsonValue("purchase"), InventoryMovementCause::purchase},
        {QJsonValue("correction"), InventoryMovementCause::correction},
        {QJsonValue("   "), std::nullopt},
        {QJsonValue("compra"), std::nullopt},
        {QJsonValue(3), std::nullopt},
        {QJsonValue(QJsonValue::Null), std::nullopt},
    };
    for (const CauseCase &c : causes)
        EXPECT_EQ(InventoryMovementCauseX::fromApi(c.value), c.expected) << jsonf::textForm(c.value).toStdString();

    // Every cause reads back from its own server text, and the codes follow the type order.
    for (int i = 0; i <= int(InventoryMovementCause::correction); ++i) {
        // The loop counts on the causes being numbered from 0 without gaps and on correction being
        // the last. A cause added after it would go unchecked until the bound is moved.
        const auto cause = InventoryMovementCause(i);
        EXPECT_EQ(InventoryMovementCauseX::fromApi(InventoryMovementCauseX::apiValue(cause)), cause);
        EXPECT_FALSE(InventoryMovementCauseX::label(cause).isEmpty());
    }
    EXPECT_EQ(InventoryMovementCauseX::label(InventoryMovementCause::damage), QStringLiteral("Avería / merma"));
    // The same number that fromApi reads as adjustment, so what a request sends and what an answer
    // carries agree.
    EXPECT_EQ(InventoryMovementTypeX::requestCode(InventoryMovementType::adjustment), 2);
    EXPECT_EQ(InventoryMovementTypeX::label(InventoryMovementType::exit), QStringLiteral("Salida"));
}

// Ids are read leniently, measured values strictly: "3" as text is accepted for a location, but
// "7.5" as text is not accepted for a stock figure.
TEST(InventoryMovementReaders, ServerJsonReadsEveryFieldTolerantly) {
    const InventoryMovement m = InventoryMovement::fromJson(parse(R"({
        "id": " 0042 ", "productId": 7, "productName": "Arroz", "LocationId": "3", "locationName": "Centro",
        "type": "exit", "reason": "Transfer-Out", "quantity": 2.5, "previousStock": 10, "newStock": "7.5",
        "referenceDocument": 991, "createdAt": "2026-03-01T10:00:00-05:00", "supplierContactId": 4 })"));
    // A numeric id is trimmed and loses its leading zeros, so " 0042 " and the number 42 give the
    // same id.
    EXPECT_EQ(m.id, QStringLiteral("42"));
    EXPECT_EQ(m.productId, 7);
    EXPECT_EQ(m.productName, QStringLiteral("Arroz"));
    // Read from the PascalCase key, and from text instead of a number.
    EXPECT_EQ(m.locationId, 3);
    EXPECT_EQ(m.locationName, QStringLiteral("Centro"));
    EXPECT_EQ(m.type, InventoryMovementType::exit);
    EXPECT_EQ(m.cause, InventoryMovementCause::transferOut);  // from "reason" when there is no "cause"
    EXPECT_DOUBLE_EQ(m.quantity, 2.5);
    EXPECT_EQ(m.previousStock, 10.0);
    EXPECT_FALSE(m.newStock.has_value());  // a number given as text is not read
    // The server may send the reference as a number; it is kept as its text form.
    EXPECT_EQ(m.referenceDocument, QStringLiteral("991"));
    ASSERT_TRUE(m.createdAt.has_value());
    // 10:00 at five hours behind UTC is 15:00 UTC. Converting first makes the check one of the
    // instant, whatever time spec the reader keeps.
    EXPECT_EQ(m.createdAt->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(15, 0), Qt::UTC));
    EXPECT_FALSE(m.isLocalPending);

    // "cause" wins over "reason"; PascalCase keys are read when the camelCase one is null.
    const InventoryMovement pascal = InventoryMovement::fromJson(parse(R"({
        "Id": "mov-9", "id": null, "ProductId": 5.5, "Cause": "damage", "Reason": "purchase", "Quantity": 3,
        "CreatedAt": "not a date" })"));
    // The null under "id" counts as absent, so "Id" is used. An id that is not a number is kept as
    // it is.
    EXPECT_EQ(pascal.id, QStringLiteral("mov-9"));
    EXPECT_EQ(pascal.productId, 0);  // a fractional number is not an id
    EXPECT_EQ(pascal.cause, InventoryMovementCause::damage);
    EXPECT_DOUBLE_EQ(pascal.quantity, 3);
    // An unreadable date leaves the time empty and does not reject the movement.
    EXPECT_FALSE(pascal.createdAt.has_value());

    // Every field may be missing: texts become empty, the type becomes entry and the quantity 0,
    // with no exception.
    const InventoryMovement empty = InventoryMovement::fromJson(QJsonObject{});
    EXPECT_EQ(empty.id, QString());
    EXPECT_EQ(empty.productName, QString());
    EXPECT_EQ(empty.type, InventoryMovementType::entry);
    EXPECT_FALSE(empty.cause.has_value());
    EXPECT_DOUBLE_EQ(empty.quantity, 0);

    // A missing quantity reads as 0, but one of the wrong kind throws, so a malformed answer is
    // not mistaken for a movement of nothing.
    EXPECT_THROW(InventoryMovement::fromJson(parse(R"({"id": 1, "quantity": "4"})")), JsonFormatError);
}

TEST(InventoryMovementReaders, LocalRowsArePendingOnlyForOfflineSales) {
    // Shaped like a DAO row: ids are text, and the null product name must read as an empty string.
    QVariantMap row{{"id", "localsale:abc:0:7"}, {"product_id", " 7 "}, {"product_name", QVariant()},
                    {"location_id", "x"},        {"location_name", "Centro"}, {"type", "exit"},
                    {"quantity", 2},             {"reason", "sale"},          {"reference_document", "PROVISIONAL-ABC"},
                    {"created_at", "2026-03-01T15:00:00.000Z"}};
    const InventoryMovement local = inventoryMovementFromDaoRow(row);
    EXPECT_TRUE(local.isLocalPending);
    EXPECT_EQ(local.productId, 7);
    EXPECT_EQ(local.productName, QString());
    // A location that is not a number becomes 0 and the row is still usable.
    EXPECT_EQ(local.locationId, 0);
    EXPECT_EQ(local.type, InventoryMovementType::exit);
    EXPECT_EQ(local.cause, InventoryMovementCause::sale);
    EXPECT_DOUBLE_EQ(local.quantity, 2);
    EXPECT_EQ(local.referenceDocument, QStringLiteral("PROVISIONAL-ABC"));
    EXPECT_EQ(local.createdAt, QDateTime(QDate(2026, 3, 1), QTime(15, 0), Qt::UTC));
    // The row has no stock columns, which must give an empty value and not a stock of 0.
    EXPECT_FALSE(local.previousStock.has_value());

    // Only the id and the date change, while the reason is still "sale". The pending mark
    // therefore follows from the "localsale:" prefix and not from the cause.
    row["id"] = QStringLiteral("981");
    row["created_at"] = QStringLiteral("ayer");
    const InventoryMovement server = inventoryMovementFromDaoRow(row);
    EXPECT_FALSE(server.isLocalPending);
    EXPECT_FALSE(server.createdAt.has_value());

    // The id is the one field tested here without a fallback: a row lacking it is refused with an
    // exception.
    row.remove("id");
    EXPECT_THROW(inventoryMovementFromDaoRow(row), std::invalid_argument);
}

TEST(InventoryMovementRequest, WritesTheServerBodyAndReadsTheQueuedCopyBack) {
    CreateInventoryMovementRequest request;
    request.productId = 12;
    request.locationId = 3;
    request.type = InventoryMovementType::exit;
    request.quantity = 5;
    request.reason = InventoryMovementCause::customerReturn;

    struct ReferenceCase {
        std::optional<QString> reference;
        std::optional<QString> sent;
    };
    // A missing or blank reference leaves the key out of the body altogether, with no null or
    // empty text sent; any other is sent trimmed.
    for (const ReferenceCase &c : QList<ReferenceCase>{{std::nullopt, std::nullopt},
                                                       {QStringLiteral("   "), std::nullopt},
                                                       {QStringLiteral("  F-001 "), QStringLiteral("F-001")}}) {
        request.referenceDocument = c.reference;
        const QJsonObject json = request.toJson();
        EXPECT_EQ(json.contains("referenceDocument"), c.sent.has_value());
        if (c.sent) {
            EXPECT_EQ(json.value("referenceDocument").toString(), *c.sent);
        }
    }
    request.supplierContactId = 8;
    // The loop's last case left "  F-001 " in the request, so this body carries the trimmed
    // "F-001".
    const QJsonObject json = request.toJson();
    EXPECT_EQ(json.value("productId").toInteger(), 12);
    EXPECT_EQ(json.value("locationId").toInteger(), 3);
    // The type travels as its code, 1 for exit, while the reason travels as text.
    EXPECT_EQ(json.value("type").toInteger(), 1);
    EXPECT_EQ(json.value("quantity").toDouble(), 5.0);
    EXPECT_EQ(json.value("reason").toString(), QStringLiteral("customer_return"));
    EXPECT_EQ(json.value("supplierContactId").toInteger(), 8);

    // Through the queue's text form and back.
    const QJsonObject stored = QJsonDocument::fromJson(QJsonDocument(json).toJson()).object();
    CreateInventoryMovementRequest expected = request;
    // Writing trims the reference but leaves the request in memory untouched, so the expected copy
    // has to be trimmed by hand before the two can be equal.
    expected.referenceDocument = QStringLiteral("F-001");
    EXPECT_EQ(CreateInventoryMovementRequest::fromJson(stored), expected);

    // Missing or unknown causes read back as a correction; names and codes both read as types.
    struct ReasonCase {
        const char *json;
        InventoryMovementCause reason;
        InventoryMovementType type;
    };
    // A queued request always needs a reason, so one that is missing or unknown becomes a
    // correction, unlike the movement reader, which leaves the cause empty. A product id of 1.9 is
    // cut to 1 here, where the movement reader turns a fraction into 0.
    for (const ReasonCase &c : QList<ReasonCase>{
             {R"({"productId": 1, "locationId": 2, "quantity": 1})", InventoryMovementCause::correction,
              InventoryMovementType::entry},
             {R"({"productId": 1, "locationId": 2, "quantity": 1, "reason": "robo", "type": "adjustment"})",
              InventoryMovementCause::correction, InventoryMovementType::adjustment},
             {R"({"productId": 1.9, "locationId": 2, "quantity": 1, "reason": "Damage", "type": 1})",
              InventoryMovementCause::damage, InventoryMovementType::exit},
         }) {
        const CreateInventoryMovementRequest read = CreateInventoryMovementRequest::fromJson(parse(c.json));
        EXPECT_EQ(read.reason, c.reason) << c.json;
        EXPECT_EQ(read.type, c.type) << c.json;
        EXPECT_EQ(read.productId, 1) << c.json;
    }

    // Product, location and quantity have no default: each must be present and a JSON number. Text
    // such as "1" is refused, not converted, so a damaged entry cannot turn into a movement of
    // some other product or amount.
    for (const char *bad : {R"({"locationId": 2, "quantity": 1})", R"({"productId": "1", "locationId": 2, "quantity": 1})",
                            R"({"productId": 1, "quantity": 1})", R"({"productId": 1, "locationId": 2})",
                            R"({"productId": 1, "locationId": 2, "quantity": "1"})"})
        EXPECT_THROW(CreateInventoryMovementRequest::fromJson(parse(bad)), JsonFormatError) << bad;
}
