/*
 * Turns a queue entry's type, id and failure into Spanish text for a person, and decides from the
 * failure whether sending the entry again is pointless. Failures arrive as exception pointers and
 * are rethrown inside a local try, since only a catch clause can tell their type. No call depends
 * on an earlier one; the one thing kept between calls is a constant table of names.
 */
#include "core/sync/sync_entry_text.h"

#include "core/api/api_exception.h"
#include "core/api/transport_failure.h"
#include "core/utils/error_text.h"
#include "shared/utils/count_text.h"

#include <QHash>
#include <QUuid>

QString syncEntryName(const QString &entityType, const QString &entityLocalId) {
    if (entityType == QLatin1String("sale")) {
        // A sale recorded here is queued under its local id, whose start is its provisional folio.
        if (!QUuid::fromString(entityLocalId).isNull())
            return QStringLiteral("venta PROVISIONAL-") + entityLocalId.left(6).toUpper();
        // An id that does not parse as a UUID is shown whole: 4821 reads "venta 4821".
        return QStringLiteral("venta ") + entityLocalId;
    }
    static const QHash<QString, QString> kinds = {
        {QStringLiteral("sale_return"), QStringLiteral("devolución")},
        {QStringLiteral("shift_open"), QStringLiteral("apertura de turno")},
        {QStringLiteral("shift_close"), QStringLiteral("cierre de turno")},
        {QStringLiteral("cash_outflow"), QStringLiteral("retiro de caja")},
        {QStringLiteral("inventory_conversion"), QStringLiteral("conversión de inventario")},
        {QStringLiteral("inventory_movement"), QStringLiteral("movimiento de inventario")},
        {QStringLiteral("daily_summary"), QStringLiteral("cierre diario")},
        {QStringLiteral("physical_count"), QStringLiteral("conteo físico")},
    };
    // A type missing from the table comes back as it was given.
    return kinds.value(entityType, entityType);
}

QString syncFailureText(std::exception_ptr error) {
    if (!error) return QString();
    // Tested before the API message is read, so an unanswered request gets the connection text
    // whatever its exception says.
    if (isTransportFailure(error)) return QString::fromUtf8(kSyncNoAnswerText);
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &api) {
        const QString sentence = api.message().trimmed();
        if (!sentence.isEmpty()) return sentence;
        return api.statusCode() ? QStringLiteral("El servidor rechazó el cambio.")
                                : QStringLiteral("No se pudo enviar el cambio.");
    } catch (...) {
    }
    // Failures other than ApiException end here: the empty catch swallows the rethrow, and the
    // pointer still holds the exception to describe.
    const QString text = withoutErrorKind(describeError(error)).trimmed();
    return text.isEmpty() ? QStringLiteral("No se pudo enviar el cambio.") : text;
}

bool isFinalSyncRefusal(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &api) {
        // Without a status the value is 0, which falls below 400 and so is not final.
        const int status = api.statusCode().value_or(0);
        if (status < 400 || status >= 500) return false;
        if (status == 401 || status == 403 || status == 408 || status == 429) return false;
        if (status != 409) return true;
        // A conflict with a request still being handled under the same key passes once it ends.
        const QString message = api.message().toLower();
        // Substrings of the lowercased message, so words added here must be lower case; "idempot"
        // matches "idempotency" and "idempotente" alike. A 409 with none of them is final.
        for (const char *word : {"en curso", "procesando", "se está ", "in progress", "being processed", "idempot"})
            if (message.contains(QString::fromUtf8(word))) return false;
        return true;
    } catch (...) {
    }
    return false;
}

QString readableSyncError(const QString &stored) { return withoutErrorKind(stored.trimmed()); }
