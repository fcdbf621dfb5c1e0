/*
 * Sends the shift calls to the server: find the active shift, open one, read one by id, close one.
 * Reads use the read timeout and accept an answer without a shift; the two POSTs use the write
 * timeout and require one. A close is checked further, because a successful request alone does not
 * prove that the shift was closed. Nothing is kept between calls.
 */
#include "features/shift/data/shift_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/api_endpoints.h"
#include "core/api/api_exception.h"
#include "core/api/unwrap.h"
#include "core/utils/log.h"

#include <QJsonObject>
#include <QStringList>

namespace {

// The same limit is set separately for sending and for receiving, so it does not bound the two
// together.
RequestOptions optionsWith(RequestContext context, std::chrono::milliseconds timeout) {
    RequestOptions options = RequestOptions::withContext(std::move(context));
    options.sendTimeout = timeout;
    options.receiveTimeout = timeout;
    return options;
}

// The keys of a body, never its values: a close body holds a shop's takings.
QString keysOf(const QJsonValue &value) {
    if (!value.isObject()) return QStringLiteral("(sin objeto)");
    return QStringLiteral("[") + value.toObject().keys().join(QStringLiteral(", ")) + QStringLiteral("]");
}

}  // namespace

ShiftRemoteSource::ShiftRemoteSource(std::shared_ptr<ApiClient> apiClient) : m_apiClient(std::move(apiClient)) {}

// Null, a list or plain text after unwrapping means "no shift" and is not an error.
std::optional<Shift> ShiftRemoteSource::parseOptional(const QJsonValue &data) {
    const QJsonValue unwrapped = unwrapFully(data);
    if (!unwrapped.isObject()) return std::nullopt;
    return Shift::fromJson(unwrapped.toObject());
}

// For calls that must produce a shift: returning none would let a caller take an unanswered open
// or close for a finished one.
Shift ShiftRemoteSource::parseRequired(const QJsonValue &data) {
    std::optional<Shift> shift = parseOptional(data);
    if (!shift) throw ShiftResponseError();
    return *shift;
}

void ShiftRemoteSource::validateShiftCloseResponse(int statusCode, const QJsonValue &data, const Shift &shift,
                                                   qint64 requestedShiftId) {
    // A closed shift passes only with a summary id of 1 or more: 7 is accepted, while none, 0 or
    // -1 throws. The exception carries the HTTP status and the raw body, so the caller can still
    // inspect the answer.
    if (shift.status == ShiftStatus::closed) {
        if (shift.dailySummaryId && *shift.dailySummaryId >= 1) return;
        throw ApiException(QStringLiteral("El cierre del turno no devolvió el id del brenmo (dailySummaryId). Revisa "
                                          "permisos shift.close y el body del POST /shift/%1/close.")
                               .arg(requestedShiftId),
                           statusCode, data);
    }
    // Any status other than closed lands here, even when the HTTP request itself succeeded.
    throw ApiException(
        QStringLiteral("El servidor no confirmó el cierre del turno (estado: %1).").arg(shiftStatusName(shift.status)),
        statusCode, data);
}

// The parameters are taken by value, so the coroutine frame owns them while the request is
// pending.
QCoro::Task<std::optional<Shift>> ShiftRemoteSource::getActive(qint64 locationId, RequestContext context) {
    const QueryParams query{{QStringLiteral("locationId"), locationId}};
    const ApiResponse response =
        co_await m_apiClient->get(QStringLiteral("/shift/active"), query, optionsWith(std::move(context), kReadTimeout));
    co_return parseOptional(response.data);
}

QCoro::Task<Shift> ShiftRemoteSource::open(qint64 locationId, std::optional<QString> notes, double openingCash,
                                           RequestContext context, std::optional<RecordOrigin> origin) {
    QJsonObject body{{"locationId", locationId}, {"openingCash", openingCash}};
    // Absent and empty notes are treated alike: the key is left out of the body.
    if (notes && !notes->isEmpty()) body.insert("notes", *notes);
    // The origin adds its own fields to the same body, so it must be written before the body is
    // sent.
    if (origin) origin->writeTo(body);
    const ApiResponse response = co_await m_apiClient->post(QStringLiteral("/shift/open"), QJsonValue(body),
                                                            optionsWith(std::move(context), kWriteTimeout));
    co_return parseRequired(response.data);
}

QCoro::Task<std::optional<Shift>> ShiftRemoteSource::getById(qint64 shiftId, RequestContext context) {
    const ApiResponse response = co_await m_apiClient->get(ApiEndpoints::shiftById(QString::number(shiftId)), {},
                                                           optionsWith(std::move(context), kReadTimeout));
    co_return parseOptional(response.data);
}

QCoro::Task<Shift> ShiftRemoteSource::close(ShiftCloseRequestBody body, qint64 shiftId, RequestContext context) {
    const QJsonObject json = body.toJson();
    LOG_DEBUG("ShiftRemote.close") << "POST shift/" << shiftId << " body=" << keysOf(json);
    const ApiResponse response = co_await m_apiClient->post(ApiEndpoints::shiftClose(QString::number(shiftId)),
                                                            QJsonValue(json), optionsWith(std::move(context), kWriteTimeout));
    // Stays outside the try below, so an answer without a shift raises ShiftResponseError without
    // the validation log line.
    const Shift shift = parseRequired(response.data);
    // Caught only to log the answer's keys; the bare throw passes on the same exception with its
    // status and body.
    try {
        validateShiftCloseResponse(response.statusCode, response.data, shift, shiftId);
    } catch (const ApiException &) {
        LOG_DEBUG("ShiftRemote.close") << "validación fallida turno " << shiftId << " HTTP " << response.statusCode
                                       << " body=" << keysOf(unwrapFully(response.data));
        throw;
    }
    // Validation has passed, so the summary id is at least 1 and the 0 fallback cannot appear in
    // this line.
    LOG_DEBUG("ShiftRemote.close") << "OK shiftId=" << shift.id << " dailySummaryId=" << shift.dailySummaryId.value_or(0)
                                   << " HTTP " << response.statusCode;
    co_return shift;
}
