#pragma once
#include "core/api/api_exception.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <functional>
#include <optional>

namespace paging_detail {

// The first key whose value is a number (fraction cut off) or a text holding a decimal integer.
std::optional<int> readInt(const QJsonObject &object, std::initializer_list<const char *> keys);
// The "pagination"/"Pagination" object of `first`, else of `second`.
std::optional<QJsonObject> paginationMap(const std::optional<QJsonObject> &first,
                                         const std::optional<QJsonObject> &second);
// A total under "meta", "Meta", "pagination", "Pagination" or "paged".
std::optional<int> readNestedTotal(const QJsonObject &object);
// The first array under the usual item keys.
std::optional<QJsonArray> readItemsList(const QJsonObject &object);

// Paging numbers of one page, items aside.
struct PageShape {
    QJsonArray elements;
    int total = 0;
    int page = 1;
    int pageSize = 20;
};
PageShape readPageShape(const QJsonValue &payload, const std::optional<QJsonObject> &responseEnvelope);

}  // namespace paging_detail

// One page of a list endpoint, whatever shape the server gives it. Missing or odd paging fields
// fall back to defaults (estimated totals); an item that is not a JSON object fails the reading.
template <typename T>
struct PaginatedResponse {
    QList<T> items;
    int total = 0;
    int page = 1;
    int pageSize = 20;

    // More pages follow when total ≥ 1, pageSize ≥ 1 and page × pageSize < total.
    bool hasMore() const { return total >= 1 && pageSize >= 1 && qint64(page) * pageSize < total; }

    static PaginatedResponse fromJson(const QJsonValue &payload, const std::function<T(const QJsonObject &)> &reader,
                                      const std::optional<QJsonObject> &responseEnvelope = std::nullopt) {
        const auto shape = paging_detail::readPageShape(payload, responseEnvelope);
        PaginatedResponse result;
        result.total = shape.total;
        result.page = shape.page;
        result.pageSize = shape.pageSize;
        result.items.reserve(shape.elements.size());
        for (const auto &element : shape.elements) {
            if (!element.isObject()) {
                throw ApiException(QStringLiteral("Respuesta del servidor no válida: un elemento de la lista no es un objeto"));
            }
            result.items.append(reader(element.toObject()));
        }
        return result;
    }
};
