/*
 * Turns a list answer of varying shape into its elements plus a total, a page number and a page
 * size. readPageShape takes a bare array or an object, and the helpers under it try spellings in
 * order, giving nothing on a miss so that the next source or a default applies. Odd paging values
 * therefore don't fail the reading. PaginatedResponse::fromJson calls it first and then converts
 * the elements one by one.
 */
#include "core/api/paginated_response.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace paging_detail {

namespace {

std::optional<int> toInt(const QJsonValue &value) {
    if (value.isDouble()) {
        const double d = std::trunc(value.toDouble());
        if (!std::isfinite(d)) return std::nullopt;
        // The range is checked before the cast because converting an out-of-range double to int is
        // undefined. 2.9 reads as 2 and -2.9 as -2, while 2147483648 gives nothing.
        if (d > std::numeric_limits<int>::max() || d < std::numeric_limits<int>::min()) return std::nullopt;
        return static_cast<int>(d);
    }
    if (value.isString()) {
        bool ok = false;
        const int parsed = value.toString().trimmed().toInt(&ok, 10);
        if (ok) return parsed;
    }
    return std::nullopt;
}

// Saturates instead of wrapping, so a huge estimate stays at the int limit and doesn't turn
// negative.
int clampToInt(qint64 value) {
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<int> readIntOpt(const std::optional<QJsonObject> &object, std::initializer_list<const char *> keys) {
    return object ? readInt(*object, keys) : std::nullopt;
}

}  // namespace

std::optional<int> readInt(const QJsonObject &object, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        // A key with an unusable value is passed over, not taken as an answer: {"page": "x",
        // "Page": 3} gives 3.
        if (auto value = toInt(object.value(QLatin1String(key)))) return value;
    }
    return std::nullopt;
}

std::optional<QJsonObject> paginationMap(const std::optional<QJsonObject> &first,
                                         const std::optional<QJsonObject> &second) {
    for (const auto &candidate : {first, second}) {
        if (!candidate) continue;
        for (const char *key : {"pagination", "Pagination"}) {
            const QJsonValue value = candidate->value(QLatin1String(key));
            if (value.isObject()) return value.toObject();
        }
    }
    return std::nullopt;
}

std::optional<int> readNestedTotal(const QJsonObject &object) {
    for (const char *key : {"meta", "Meta", "pagination", "Pagination", "paged"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isObject()) continue;
        if (auto total = readInt(value.toObject(), {"total", "Total", "totalCount", "TotalCount", "count", "Count"})) {
            return total;
        }
    }
    return std::nullopt;
}

std::optional<QJsonArray> readItemsList(const QJsonObject &object) {
    for (const char *key : {"items", "Items", "data", "Data", "results", "Results", "products", "Products"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isArray()) return value.toArray();
    }
    return std::nullopt;
}

PageShape readPageShape(const QJsonValue &payload, const std::optional<QJsonObject> &responseEnvelope) {
    PageShape shape;
    if (payload.isArray()) {
        shape.elements = payload.toArray();
        const int count = static_cast<int>(shape.elements.size());
        // A bare array has no room for paging fields, so only the envelope around it can supply
        // them.
        const auto pagination = paginationMap(responseEnvelope, std::nullopt);
        if (!pagination) {
            shape.total = count;
            shape.page = 1;
            // Without paging data the array counts as the whole list. The size is at least 1 even
            // when it is empty, and hasMore() is then false.
            shape.pageSize = count == 0 ? 1 : count;
            return shape;
        }
        shape.page = readInt(*pagination, {"currentPage", "CurrentPage", "page", "Page"}).value_or(1);
        shape.pageSize = readInt(*pagination, {"pageSize", "PageSize", "perPage", "PerPage", "limit", "Limit"})
                             .value_or(count != 0 ? count : 20);
        // The total is never below the elements in hand: a stated 3 with 5 elements becomes 5.
        shape.total = std::max(readInt(*pagination, {"totalCount", "TotalCount", "total", "Total"}).value_or(count), count);
        if (count > 0 && count > shape.pageSize) shape.pageSize = count;
        shape.pageSize = std::max(shape.pageSize, 1);
        return shape;
    }
    if (payload.isObject()) {
        const QJsonObject object = payload.toObject();
        shape.elements = readItemsList(object).value_or(QJsonArray());
        const int count = static_cast<int>(shape.elements.size());
        // The payload's own pagination object wins over the envelope's, and fields directly on the
        // payload win over both.
        const auto pagination = paginationMap(object, responseEnvelope);
        shape.page = readInt(object, {"page", "Page", "currentPage", "CurrentPage"})
                         .value_or(readIntOpt(pagination, {"currentPage", "CurrentPage", "page", "Page"}).value_or(1));
        shape.pageSize =
            readInt(object, {"limit", "Limit", "perPage", "PerPage", "pageSize", "PageSize"})
                .value_or(readIntOpt(pagination, {"pageSize", "PageSize", "perPage", "PerPage", "limit", "Limit"}).value_or(20));
        // A server may send more than the stated limit. With 30 elements and a limit of 20 the
        // size becomes 30, so the page counts as full in the estimate below.
        if (count > 0 && count > shape.pageSize) shape.pageSize = count;
        std::optional<int> total =
            readInt(object, {"total", "Total", "totalCount", "TotalCount", "totalItems", "TotalItems", "totalRecords",
                             "TotalRecords", "recordCount", "RecordCount", "rowCount", "RowCount"});
        if (!total) total = readNestedTotal(object);
        if (!total && responseEnvelope) total = readNestedTotal(*responseEnvelope);
        // Estimated in 64 bits: page and size come from the server and may be anything an int holds.
        if (total) {
            // A stated total is taken as it is, without being raised to the element count.
            shape.total = *total;
        } else if (count < shape.pageSize) {
            // A short page is the last one.
            shape.total = clampToInt(count + qint64(shape.pageSize) * (qint64(shape.page) - 1));
        } else {
            // A full page always promises one more.
            shape.total = clampToInt(qint64(shape.page) * shape.pageSize + 1);
        }
        return shape;
    }
    // A payload that is neither array nor object keeps the defaults: no elements, total 0, page 1,
    // size 20.
    return shape;
}

}  // namespace paging_detail
