// A queue row and the payload readers of the replays. The first byte picks the reader. For the
// row, the rest is three lines: operation, creation time, then the payload text; for the payload
// readers the rest is the payload's JSON text.
#include "body_support.h"

#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/json_fields.h"
#include "features/daily_summary/domain/create_cash_outflow_request.h"
#include "features/inventory_movements/domain/create_inventory_movement_request.h"
#include "features/sales/domain/sale_request.h"
#include "features/sales/domain/sale_return.h"
#include "features/shift/domain/shift_close.h"

namespace fuzzing {

namespace {

void readRow(const QByteArray &text) {
    const QList<QByteArray> lines = splitInput(text, '\n', 3);
    const SqlRow row{
        {QStringLiteral("id"), qint64(7)},
        {QStringLiteral("operation"), QString::fromUtf8(lines.value(0))},
        {QStringLiteral("entity_type"), QStringLiteral("sale")},
        {QStringLiteral("entity_local_id"), QStringLiteral("local-1")},
        {QStringLiteral("created_at"), QString::fromUtf8(lines.value(1))},
        {QStringLiteral("payload_json"), QString::fromUtf8(lines.value(2))},
        {QStringLiteral("attempts"), qint64(0)},
    };
    // An unreadable row is given up with the error's text: any std::exception is handled there.
    expectOnly<std::runtime_error, std::invalid_argument>("SyncQueueEntry::fromRow", [&] {
        const SyncQueueEntry entry = SyncQueueEntry::fromRow(row);
        if (!entry.createdAt.isValid()) fail("SyncQueueEntry::fromRow: accepted an invalid creation time");
    });
}

// What toJson writes reads back as a request that writes the same again (the queue keeps the
// written form; the first reading may still normalise, e.g. trim a reference).
template <typename Request>
void readsBack(const char *name, const Request &request) {
    const QJsonObject written = request.toJson();
    Request again;
    mustReadBack(name, [&] { again = Request::fromJson(written); });
    if (again.toJson() != written) fail(std::string(name) + ": toJson does not read back as the same request");
}

}  // namespace

void queuePayloads(const uint8_t *data, size_t size) {
    const Input input = Input::split(data, size);
    if (input.selector % 6 == 0) return readRow(input.rest);
    const std::optional<QJsonObject> payload = jsonObject(input.rest);
    if (!payload) return;
    switch (input.selector % 6) {
    case 1:
        expectOnly<JsonFormatError>("CreateSaleRequest::fromQueuePayload", [&] {
            const CreateSaleRequest request = CreateSaleRequest::fromQueuePayload(*payload);
            // The queue keeps what toQueuePayload writes: it must read again.
            mustReadBack("CreateSaleRequest::toQueuePayload",
                         [&] { CreateSaleRequest::fromQueuePayload(request.toQueuePayload()); });
        });
        break;
    case 2:
        expectOnly<JsonFormatError>("CreateSaleReturnRequest::fromJson", [&] {
            const CreateSaleReturnRequest request = CreateSaleReturnRequest::fromJson(*payload);
            mustReadBack("CreateSaleReturnRequest::toJson", [&] { CreateSaleReturnRequest::fromJson(request.toJson()); });
        });
        break;
    case 3:
        expectOnly<JsonFormatError>("CreateCashOutflowRequest::fromJson", [&] {
            readsBack("CreateCashOutflowRequest", CreateCashOutflowRequest::fromJson(*payload));
        });
        break;
    case 4:
        expectOnly<JsonFormatError>("DeclaredNonCashLine (shift close payload)", [&] {
            DeclaredNonCashLine::parseFromClosePayload(*payload);
            DeclaredNonCashLine::payloadHasLegacyNonCashAmount(*payload);
        });
        break;
    case 5:
        expectOnly<JsonFormatError>("CreateInventoryMovementRequest::fromJson", [&] {
            readsBack("CreateInventoryMovementRequest", CreateInventoryMovementRequest::fromJson(*payload));
        });
        break;
    }
}

}  // namespace fuzzing
