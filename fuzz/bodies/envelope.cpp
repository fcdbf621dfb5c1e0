// The envelope readers and the mapping of transport failures. The first byte picks the reader;
// the rest is the JSON text (or, for the failure mapping, the failure's description).
#include "body_support.h"

#include "core/api/api_error_mapping.h"
#include "core/api/paginated_response.h"
#include "core/api/unwrap.h"
#include "core/utils/json_fields.h"
#include "features/catalog/domain/product.h"
#include "features/sales/domain/sale.h"

namespace fuzzing {

namespace {

std::optional<QJsonObject> envelopeOf(const QJsonValue &value) {
    return value.isObject() ? std::optional<QJsonObject>(value.toObject()) : std::nullopt;
}

// An HTTP failure from the input: kind, whether an answer came, its status (signed 16 bits) and
// its body (JSON when it parses, else the text as a JSON string, nothing when empty).
void mapFailure(const QByteArray &text) {
    const auto byteAt = [&](qsizetype i) { return i < text.size() ? uint8_t(text.at(i)) : uint8_t(0); };
    const auto kind = HttpFailure::Kind(byteAt(0) % 7);
    const bool answered = (byteAt(1) & 1) != 0;
    const int status = int16_t(uint16_t(byteAt(2)) << 8 | byteAt(3));
    const QByteArray body = text.mid(4);
    std::optional<ApiResponse> response;
    if (answered) {
        ApiResponse answer;
        answer.statusCode = status;
        answer.bytes = body;
        if (const auto json = jsonValue(body))
            answer.data = *json;
        else if (!body.isEmpty())
            answer.data = QString::fromUtf8(body);
        response = answer;
    }
    const HttpFailure failure(kind, QString::fromUtf8(body), response);
    try {
        api_errors::throwMapped(failure);
    } catch (const ApiException &mapped) {
        if (mapped.message().isEmpty()) fail("throwMapped: a mapped failure without a message");
        return;
    } catch (const std::exception &other) {
        fail(std::string("throwMapped threw outside the ApiException family: ") + typeid(other).name() + ": " +
             other.what());
    } catch (...) {
        fail("throwMapped threw something that is not a std::exception");
    }
    fail("throwMapped returned");
}

}  // namespace

void envelope(const uint8_t *data, size_t size) {
    const Input input = Input::split(data, size);
    if (input.selector % 5 == 4) return mapFailure(input.rest);
    const std::optional<QJsonValue> json = jsonValue(input.rest);
    if (!json) return;
    switch (input.selector % 5) {
    case 0:
        expectOnly("unwrapFully", [&] { unwrapFully(*json); });
        break;
    case 1:
        expectOnly("readPageShape", [&] { paging_detail::readPageShape(unwrapFully(*json), envelopeOf(*json)); });
        break;
    case 2:
        expectOnly<JsonFormatError, ApiException>("PaginatedResponse<Product>::fromJson", [&] {
            const auto page = PaginatedResponse<Product>::fromJson(unwrapFully(*json), &Product::fromJson, envelopeOf(*json));
            page.hasMore();
        });
        break;
    case 3:
        if (!json->isObject()) return;
        expectOnly<JsonFormatError>("PaginatedSales::fromJson", [&] {
            const auto page = PaginatedSales::fromJson(json->toObject());
            page.hasMore();
        });
        break;
    }
}

}  // namespace fuzzing
