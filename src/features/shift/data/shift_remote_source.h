#pragma once
// The only code that talks to the server's shift endpoints: the store's active shift, opening,
// one shift by id and closing with the cash count. The shift repository calls it for the live
// paths and the sync engine when it replays queued openings and closings; mutating calls carry
// the caller's idempotency scope in their request context.
#include "core/api/request_context.h"
#include "features/shift/domain/shift.h"
#include "features/shift/domain/shift_close.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class ApiClient;

// An open or close answer that holds no shift object (not an ApiException).
class ShiftResponseError : public std::logic_error {
public:
    ShiftResponseError() : std::logic_error("Respuesta de turno inesperada.") {}
};

class ShiftRemoteSource {
public:
    static constexpr std::chrono::milliseconds kReadTimeout{8000};
    static constexpr std::chrono::milliseconds kWriteTimeout{15000};

    explicit ShiftRemoteSource(std::shared_ptr<ApiClient> apiClient);
    virtual ~ShiftRemoteSource() = default;

    // GET "/shift/active?locationId=<id>"; none when the answer holds no shift object.
    virtual QCoro::Task<std::optional<Shift>> getActive(qint64 locationId, RequestContext context = {});
    // POST "/shift/open"; "notes" only when present and not empty (blank notes are sent as they are).
    // `origin`, when given, tells when and by whom the shift was opened on the till.
    virtual QCoro::Task<Shift> open(qint64 locationId, std::optional<QString> notes, double openingCash,
                                    RequestContext context = {}, std::optional<RecordOrigin> origin = std::nullopt);
    virtual QCoro::Task<std::optional<Shift>> getById(qint64 shiftId, RequestContext context = {});
    // POST "/shift/<id>/close"; the answer must show the shift closed with its reconciliation id.
    virtual QCoro::Task<Shift> close(ShiftCloseRequestBody body, qint64 shiftId, RequestContext context = {});

    // The shift inside an unwrapped answer; none for anything but an object.
    static std::optional<Shift> parseOptional(const QJsonValue &data);
    // As parseOptional; no shift throws ShiftResponseError.
    static Shift parseRequired(const QJsonValue &data);
    // Throws an ApiException (with the call's status and the answer) unless the shift is closed
    // and carries a reconciliation id of at least 1.
    static void validateShiftCloseResponse(int statusCode, const QJsonValue &data, const Shift &shift,
                                           qint64 requestedShiftId);

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
