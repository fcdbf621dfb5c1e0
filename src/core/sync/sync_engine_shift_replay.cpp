// The sync engine's replays of shift openings and closings, till withdrawals, daily
// reconciliation drafts and physical product counts.
#include "core/api/api_exception.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/app_database.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/dao_rows.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_engine_deps.h"
#include "core/sync/sync_entry_text.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/error_text.h"
#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"
#include "features/daily_summary/data/daily_summary_remote_source.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/shift/data/shift_remote_source.h"
#include "features/shift/domain/shift_cash_expectation_calculator.h"
#include "shared/utils/formatters.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include <exception>
#include <initializer_list>
#include <stdexcept>

namespace {

const QString kPhysicalCount = QStringLiteral("physical_count");
const QString kFinalize = QStringLiteral("finalize");
const QString kItems = QStringLiteral("items");

// "Bad state: <message>" as the queue's last error shows it.
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString &message) : std::runtime_error(("Bad state: " + message).toStdString()) {}
};

void throwIfCancelled(const RequestContext &context) {
    if (context.cancellation) context.cancellation->throwIfCancelled();
}

// ---- payload readers: a required key missing or of the wrong kind fails with the reading error ----

QString requiredText(const QJsonObject &payload, const QString &key) {
    const std::optional<QString> value = jsonf::text(payload.value(key), key);
    if (!value) throw JsonFormatError(("Formato inválido: falta " + key).toStdString());
    return *value;
}

double requiredNumber(const QJsonObject &payload, const QString &key) {
    const std::optional<double> value = jsonf::number(payload.value(key), key);
    if (!value) throw JsonFormatError(("Formato inválido: falta " + key).toStdString());
    return *value;
}

QJsonObject requiredObject(const QJsonObject &payload, const QString &key) {
    const QJsonValue value = payload.value(key);
    if (!value.isObject()) throw JsonFormatError(("Formato inválido: " + key + " debe ser un objeto").toStdString());
    return value.toObject();
}

// None for a missing value; otherwise its text form trimmed, none when empty.
std::optional<QString> optionalTrimmedText(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return std::nullopt;
    const QString text = (value.isString() ? value.toString() : jsonf::textForm(value)).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// A list of count item objects; an element that is not an object is a reading error.
QJsonArray countItemsOf(const QJsonValue &value, const QString &key) {
    if (!value.isArray()) throw JsonFormatError(("Formato inválido: " + key + " debe ser una lista").toStdString());
    const QJsonArray list = value.toArray();
    for (const QJsonValue &item : list)
        if (!item.isObject())
            throw JsonFormatError(("Formato inválido: cada elemento de " + key + " debe ser un objeto").toStdString());
    return list;
}

// A close's count lines stamped with the moment the shelf was counted (the close's own time, when a
// line does not carry one): the server compares each line with its books of that moment, so what
// another till sold before this close arrived is not taken for a surplus.
QJsonArray stampedWithCountMoment(const QJsonArray &items, const std::optional<QDateTime> &countedAt) {
    if (!countedAt || !countedAt->isValid()) return items;
    const QString at = isotime::format(countedAt->toUTC());
    QJsonArray stamped;
    for (const QJsonValue &item : items) {
        QJsonObject line = item.toObject();
        if (jsonf::isNullish(line.value(QLatin1String("countedAt")))) line.insert(QStringLiteral("countedAt"), at);
        stamped.append(line);
    }
    return stamped;
}

// The entry's own scope followed by a short digest of its payload: an edited draft or a new count
// of the same reconciliation is a new request, never answered with an earlier one's stored reply.
RequestContext payloadScoped(const SyncQueueEntry &entry, const RequestContext &context) {
    const QByteArray digest = QCryptographicHash::hash(QJsonDocument(entry.payload).toJson(QJsonDocument::Compact),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(16);
    return context.rescoped(entry.entityLocalId.trimmed() + QLatin1Char('#') + QString::fromLatin1(digest));
}

struct Refusal {
    bool isApi = false;
    std::optional<int> status;
    QString message;
    QString data;
};

Refusal refusalOf(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        QString data;
        if (error.data()) data = jsonf::textForm(*error.data());
        return Refusal{true, error.statusCode(), error.message(), data};
    } catch (...) {
        return Refusal{};
    }
}

bool isClientRefusal(const Refusal &refusal) {
    return refusal.isApi && refusal.status && *refusal.status >= 400 && *refusal.status < 500;
}

// The product a count's refusal names as gone from the back office ("Producto 4 no encontrado.").
std::optional<qint64> goneProductOf(const Refusal &refusal) {
    if (!isClientRefusal(refusal) || (*refusal.status != 400 && *refusal.status != 422)) return std::nullopt;
    static const QRegularExpression gone(QStringLiteral("Producto (\\d+) no encontrado"));
    for (const QString &text : {refusal.message, refusal.data}) {
        const QRegularExpressionMatch match = gone.match(text);
        bool ok = false;
        const qint64 id = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        if (ok) return id;
    }
    return std::nullopt;
}

// Sends a count's lines. A line whose product the back office no longer has is left out and the
// rest sent again, so one deleted product never holds back what was counted of the others; the
// names of the lines left out come back for the cashier.
QCoro::Task<QStringList> sendCountLines(DailySummaryRemoteSource &summaries, std::shared_ptr<AppDatabase> database,
                                        QString countId, QJsonArray items, RequestContext context) {
    QStringList leftOut;
    QStringList goneIds;
    for (;;) {
        std::exception_ptr failure;
        try {
            const RequestContext attempt =
                goneIds.isEmpty() ? context
                                  : context.rescoped(context.idempotencyScope + QStringLiteral("-sin-") + goneIds.join('-'));
            co_await summaries.updateConteoFisicoItems(countId, items, attempt);
            co_return leftOut;
        } catch (...) {
            failure = std::current_exception();
        }
        const std::optional<qint64> gone = goneProductOf(refusalOf(failure));
        if (!gone) std::rethrow_exception(failure);
        QJsonArray kept;
        for (const QJsonValue &item : items)
            if (jsonf::lenientInteger(item.toObject().value(QLatin1String("productId"))) != gone) kept.append(item);
        if (kept.size() == items.size()) std::rethrow_exception(failure);
        items = kept;
        goneIds << QString::number(*gone);
        auto lookUp = [id = QString::number(*gone)](Db &db) {
            return db.scalar(QStringLiteral("SELECT name FROM products WHERE id = ?"), {id});
        };
        const QVariant name = co_await database->run(std::move(lookUp));
        const QString text = name.isValid() && !name.toString().trimmed().isEmpty() ? name.toString().trimmed()
                                                                                    : QStringLiteral("Producto %1").arg(*gone);
        leftOut << QStringLiteral("«%1»").arg(text);
    }
}

// Whether the server's count of a reconciliation already holds every queued line with the same
// counted quantity: an earlier try delivered it and its answer was lost. A count the server refuses
// to show (none there) is not held; a read that fails for any other reason fails the entry, so it is
// tried again rather than blocked.
QCoro::Task<bool> countHeldByServer(DailySummaryRemoteSource &summaries, QString summaryId, QJsonArray items,
                                    RequestContext context) {
    ConteoFisicoResumen resumen;
    std::exception_ptr failure;
    try {
        resumen = co_await summaries.getConteoFisicoResumen(summaryId, context);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isClientRefusal(refusalOf(failure))) co_return false;
        std::rethrow_exception(failure);
    }
    QHash<qint64, double> countedByProduct;
    for (const ConteoFisicoResumenLine &line : resumen.lines) {
        bool ok = false;
        const qint64 product = line.productId.value_or(QString()).trimmed().toLongLong(&ok);
        if (ok) countedByProduct.insert(product, line.countedQuantity);
    }
    for (const QJsonValue &item : items) {
        const QJsonObject line = item.toObject();
        const std::optional<qint64> product = jsonf::lenientInteger(line.value(QLatin1String("productId")));
        const std::optional<double> counted = jsonf::lenientDouble(line.value(QLatin1String("countedQuantity")));
        if (!product || !counted) co_return false;
        const auto held = countedByProduct.constFind(*product);
        if (held == countedByProduct.cend() || !money::quantitiesEqual(*held, *counted)) co_return false;
    }
    co_return true;
}

QString leftOutNotice(const QStringList &leftOut) {
    return QStringLiteral("El conteo físico se subió sin %1: ese producto ya no existe en el servidor. Cuenta lo que "
                          "falte de nuevo si hace falta.")
        .arg(leftOut.join(QStringLiteral(", ")));
}

// The server's reconciliation of a closed shift, to take the place of the local draft; none when
// the server refuses it. A lost answer, a time-out or a server error fails the entry instead: its
// replay comes back for the reconciliation (the close and the finalisation are answered from their
// key records) rather than leaving the draft behind for good.
QCoro::Task<std::optional<DailySummary>> fetchClosedShiftSummary(std::shared_ptr<DailySummaryRemoteSource> summaries,
                                                                 QString summaryId, RequestContext context) {
    std::exception_ptr failure;
    try {
        std::optional<DailySummary> summary = co_await summaries->getSummaryById(summaryId, context);
        co_return summary;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isClientRefusal(refusalOf(failure))) std::rethrow_exception(failure);
    LOG_DEBUG("SyncEngine.shift_close") << "cache brenmo post-cierre: " << describeError(failure);
    co_return std::nullopt;
}

bool containsAny(const QString &text, std::initializer_list<const char *> words) {
    const QString lower = text.toLower();
    for (const char *word : words)
        if (lower.contains(QString::fromUtf8(word))) return true;
    return false;
}

// A server count that cannot take the items because its reconciliation is closed.
bool refusedAsClosed(const Refusal &refusal) {
    if (!isClientRefusal(refusal)) return false;
    return *refusal.status == 409 || containsAny(refusal.message, {"cerrad", "closed"});
}

QString shiftIdText(qint64 id) { return QString::number(id); }

// Stores a reconciliation row in place of `replacedId` (when given), in one transaction.
// `sentEntry` and `sent`: the queue entry that carried the draft and the payload it sent. When the
// device changed that entry while it was on its way (a count entered meanwhile), the row stays as
// the device has it: the entry, not completed, sends the change next.
QCoro::Task<> storeSummaryRow(std::shared_ptr<AppDatabase> database, QVariantMap row,
                              std::optional<QString> replacedId, qint64 sentEntry = 0, QJsonObject sent = {}) {
    daorows::checkColumns("daily_summaries", DailySummaryDao::kColumns, {row});
    auto write = [row, replacedId, sentEntry, sent](Db &db) {
        if (sentEntry > 0) {
            const std::optional<QJsonObject> now = SyncQueueDao::unfinishedPayloadIn(db, sentEntry);
            if (now && *now != sent) return;
        }
        if (replacedId) db.exec(QStringLiteral("DELETE FROM daily_summaries WHERE id = ?"), {*replacedId});
        daorows::insertOrReplaceMap(db, "daily_summaries", row);
    };
    co_await database->transaction(std::move(write));
}

// The base currency's grid, which the amounts a shift's notice names are written on.
QCoro::Task<int> shiftNoticeMoneyDecimals(AppDatabase &database) {
    co_return co_await database.run([](Db &db) { return CurrencyDao::baseDecimalsIn(db); });
}

}  // namespace

// ---- shift opening ----

QCoro::Task<> SyncEngine::processShiftOpenEntry(SyncQueueEntry entry, RequestContext context) {
    const QString localId = entry.entityLocalId;
    const std::optional<LocalShift> local = co_await drain().shiftDao->getByLocalId(localId);
    if (!local || local->serverId) co_return;  // gone, or the server has it already

    const std::optional<qint64> locationId =
        jsonf::integer(entry.payload.value(QLatin1String("locationId")), QStringLiteral("locationId"));
    if (!locationId) throw JsonFormatError("Formato inválido: falta locationId");
    const double openingCash = requiredNumber(entry.payload, QStringLiteral("openingCash"));
    const std::optional<QString> notes = jsonf::text(entry.payload.value(QLatin1String("notes")), QStringLiteral("notes"));

    const RecordOrigin origin = co_await recordOriginOf(entry);
    std::optional<Shift> opened;
    std::exception_ptr failure;
    try {
        opened = co_await drain().shiftRemote->open(*locationId, notes, openingCash, context, origin);
    } catch (...) {
        failure = std::current_exception();
    }
    throwIfCancelled(context);
    if (opened) {
        // A row closed here meanwhile keeps its closing (and stays pending) for the closing replay.
        co_await drain().shiftDao->markAsSynced(localId, *opened);
        co_return;
    }
    const Refusal refusal = refusalOf(failure);
    if (refusal.isApi && refusal.status == 400 &&
        containsAny(refusal.message, {"ya existe un turno abierto", "already open"})) {
        // Another till (or the back office) opened the store's shift first. Which shift this
        // one's sales, withdrawals and close belong to is the cashier's choice: the opening is
        // held for them (send it again once that shift is closed, or join it), and its records
        // wait behind it; nothing is put in the other shift on its own.
        LOG_DEBUG("SyncEngine.shift_open") << "turno " << localId << " rechazado: la tienda ya tiene un turno abierto";
        throw SyncEntryBlocked(QString::fromUtf8(kOpeningRefusedAsAlreadyOpen));
    }
    std::rethrow_exception(failure);
}

// ---- a shift opening no drain sends by itself ----

QCoro::Task<QList<StuckShiftOpening>> SyncEngine::stuckShiftOpenings() {
    QList<StuckShiftOpening> stuck;
    if (!m_deps->database || !m_deps->database->hasTenantBound()) co_return stuck;
    auto read = [](Db &db) {
        return db.query(
            QStringLiteral("SELECT q.id, q.entity_local_id, q.blocked, q.last_error, sh.location_id, sh.location_name, "
                           "sh.status, sh.opening_cash, sh.actual_cash, "
                           "(SELECT COUNT(*) FROM sync_queue c WHERE c.entity_type = 'shift_close' AND "
                           "c.is_completed = 0 AND c.entity_local_id = q.entity_local_id) AS closes FROM sync_queue q "
                           "LEFT JOIN shifts sh ON sh.local_id = q.entity_local_id WHERE q.entity_type = 'shift_open' "
                           "AND q.is_completed = 0 AND (q.blocked = 1 OR q.attempts >= %1) ORDER BY q.id")
                .arg(SyncQueueDao::kMaxAttempts));
    };
    const SqlRows rows = co_await m_deps->database->run(std::move(read));
    const int decimals = rows.isEmpty() ? 2 : co_await shiftNoticeMoneyDecimals(*m_deps->database);
    for (const SqlRow &row : rows) {
        StuckShiftOpening opening;
        opening.moneyDecimals = decimals;
        opening.entryId = sqlrow::int64(row, "id");
        opening.shiftLocalId = row.value(QStringLiteral("entity_local_id")).toString();
        opening.locationId = row.value(QStringLiteral("location_id")).toLongLong();
        opening.storeName = row.value(QStringLiteral("location_name")).toString().trimmed();
        opening.blocked = row.value(QStringLiteral("blocked")).toInt() != 0;
        opening.closedHere = row.value(QStringLiteral("status")).toString() == QLatin1String("closed");
        opening.openingCash = row.value(QStringLiteral("opening_cash")).toDouble();
        const QVariant counted = row.value(QStringLiteral("actual_cash"));
        if (opening.closedHere && !counted.isNull()) opening.countedCash = counted.toDouble();
        opening.reason = readableSyncError(row.value(QStringLiteral("last_error")).toString());
        if (opening.reason.isEmpty()) opening.reason = QStringLiteral("No se pudo enviar.");
        const QList<ShiftUnsentRecord> records = co_await m_deps->shiftDao->unsentRecordsOfShift(opening.shiftLocalId);
        opening.waiting = int(records.size()) + row.value(QStringLiteral("closes")).toInt();
        stuck.append(opening);
    }
    co_return stuck;
}

QCoro::Task<qint64> SyncEngine::joinServerShift(QString shiftLocalId) {
    if (!m_deps->connectivity->isOnline() || !m_deps->database->hasTenantBound())
        throw std::runtime_error("Sin conexión: conéctate para unirte al turno del servidor.");
    // In the drains' own order: an opening sent again by a drain and a join cannot both give the
    // shift a server id.
    std::function<QCoro::Task<qint64>()> join = [this, shiftLocalId]() { return joinServerShiftNow(shiftLocalId); };
    const qint64 joined = co_await m_drains.run<qint64>(std::move(join));
    co_await syncNow();
    co_return joined;
}

QCoro::Task<qint64> SyncEngine::joinServerShiftNow(QString shiftLocalId) {
    const TenantBinding binding = m_deps->database->binding();
    const std::optional<LocalShift> local = co_await m_deps->shiftDao->getByLocalId(shiftLocalId);
    if (!local) throw std::runtime_error("Ese turno ya no está en este dispositivo.");
    if (local->serverId) co_return *local->serverId;  // its opening went meanwhile
    std::optional<Shift> server;
    std::exception_ptr failure;
    try {
        server = co_await m_deps->shiftRemote->getActive(local->locationId);
    } catch (...) {
        failure = std::current_exception();
    }
    m_deps->database->ensureBinding(binding);
    if (failure)
        throw std::runtime_error(
            (QStringLiteral("No se pudo consultar el turno abierto del servidor: ") + syncFailureText(failure)).toStdString());
    if (!server)
        throw std::runtime_error("El servidor no tiene un turno abierto en esta tienda. Envía la apertura de nuevo.");
    if (local->status == ShiftStatus::closed) {
        // Closed here already: the server's shift belongs to the till that runs it, and this
        // count never closes it. The records go into that shift; the float and the count stay on
        // this till's history.
        const bool moved = co_await m_deps->shiftDao->joinClosedShiftTo(shiftLocalId, *server);
        if (moved) {
            LOG_DEBUG("SyncEngine.shift_open") << "turno cerrado " << shiftLocalId << " unido al turno " << server->id;
            const int decimals = co_await shiftNoticeMoneyDecimals(*m_deps->database);
            Q_EMIT userNotice(joinedClosedShiftNotice(*local, server->id, decimals));
            co_return server->id;
        }
    }
    // One transaction: the opening's entry completes and the row takes the server's shift (merged
    // with a copy of it already stored here), so every record of the shift still queued goes in
    // that shift and this till goes on selling in it; nothing of it ever leaves without a shift.
    co_await m_deps->shiftDao->confirmOpening(shiftLocalId, *server);
    LOG_DEBUG("SyncEngine.shift_open") << "turno " << shiftLocalId << " unido al turno " << server->id
                                       << " abierto en el servidor";
    co_return server->id;
}

QString SyncEngine::joinedClosedShiftNotice(const LocalShift &shift, qint64 serverShiftId, int moneyDecimals) {
    const auto drawerMoney = [grid = std::clamp(moneyDecimals, 0, 8)](double amount) {
        return Formatters::currency(amount, grid, QStringLiteral("$"));
    };
    const QString counted = shift.actualCash ? drawerMoney(*shift.actualCash) : QStringLiteral("sin contar");
    return QStringLiteral("Las ventas, devoluciones y retiros del turno cerrado en esta caja pasaron al turno #%1 del "
                          "servidor, que sigue abierto en la otra caja. El fondo inicial de esta caja (%2) y su conteo "
                          "de cierre (%3) no se enviaron: quedan solo en el historial de esta caja.")
        .arg(serverShiftId)
        .arg(drawerMoney(shift.openingCash), counted);
}

// ---- shift closing ----

QCoro::Task<> SyncEngine::processShiftCloseEntry(SyncQueueEntry entry, RequestContext context) {
    const QString localId = entry.entityLocalId.trimmed();
    const std::optional<LocalShift> local = co_await drain().shiftDao->getByLocalId(entry.entityLocalId);
    if (!local) {
        LOG_DEBUG("SyncEngine.shift_close") << "sin fila local " << entry.entityLocalId;
        co_return;
    }
    if (!local->serverId) {
        const bool openingQueued = co_await drain().syncQueueDao->hasPending(entry.entityLocalId);
        if (openingQueued)
            throw StateError(QStringLiteral(
                "El turno debe abrirse en el servidor antes de cerrarlo. Vuelve a sincronizar en un momento."));
        if (local->conflictState == LocalShiftConflictState::superseded) {
            // The server never had this shift: its closing has nowhere to go. It is settled like
            // its opening; the counted cash stays on this device's row.
            LOG_DEBUG("SyncEngine.shift_close") << "turno " << localId << " reemplazado; el cierre no se envía";
            co_await drain().shiftDao->markAsSuperseded(entry.entityLocalId);
            Q_EMIT userNotice(QString::fromUtf8(kSupersededCloseNotice));
            co_return;
        }
        throw ApiException(QStringLiteral("No hay turno abierto en el servidor para cerrar (falta server_id). Abre "
                                          "turno con conexión o sincroniza la apertura offline primero."));
    }
    if (local->status == ShiftStatus::closed && !local->pendingSync) co_return;
    const qint64 serverId = *local->serverId;

    // Everything the closing needs is read before anything is sent: a payload that cannot be read
    // must not leave a closed shift whose count no replay could send.
    std::optional<QJsonArray> countItems;
    const QJsonValue countValue = entry.payload.value(QLatin1String("physicalCountItems"));
    if (countValue.isArray()) {
        try {
            countItems = countItemsOf(countValue, QStringLiteral("physicalCountItems"));
        } catch (const JsonFormatError &error) {
            throw UnreadableSyncPayload(error.what());
        }
    }
    std::optional<double> countedCash;
    for (const char *key : {"actualPhysicalCash", "actualCash"}) {
        const QJsonValue value = entry.payload.value(QLatin1String(key));
        if (value.isDouble()) {
            countedCash = value.toDouble();
            break;
        }
    }
    if (!countedCash) throw ApiException(QStringLiteral("Falta el efectivo contado (actualPhysicalCash) en la cola."));

    try {
        const std::optional<Shift> remote = co_await drain().shiftRemote->getById(serverId, context);
        if (remote && remote->status == ShiftStatus::closed)
            LOG_DEBUG("SyncEngine.shift_close") << "turno " << serverId
                                                << " ya cerrado en servidor; se reenvía el cierre con su clave";
    } catch (const OperationCancelled &) {
        throw;
    } catch (const std::exception &error) {
        LOG_DEBUG("SyncEngine.shift_close") << "GET shift/" << serverId << ": " << error.what();
    }
    throwIfCancelled(context);

    QList<DeclaredNonCashLine> lines = DeclaredNonCashLine::parseFromClosePayload(entry.payload);
    if (lines.isEmpty() && DeclaredNonCashLine::payloadHasLegacyNonCashAmount(entry.payload)) {
        lines = co_await drain().cashExpectation->declaredNonCashLinesForShift(local->locationId, local->localId,
                                                                                local->openedAt);
        LOG_DEBUG("SyncEngine.shift_close") << "actualNonCashDeclared legado (número) → " << lines.size()
                                            << " línea(s) desde ventas locales";
    }
    ShiftCloseRequestBody body;
    body.actualPhysicalCash = *countedCash;
    body.declaredNonCashLines = lines;
    body.notes = jsonf::text(entry.payload.value(QLatin1String("notes")), QStringLiteral("notes"));
    body.origin = co_await recordOriginOf(entry);
    if (countItems && body.origin) countItems = stampedWithCountMoment(*countItems, body.origin->recordedAt);

    // The live close's own scope: a close this device committed (its answer lost) is answered
    // from the server's record of that key instead of being refused as already closed.
    const RequestContext closeContext = context.rescoped(localId + QStringLiteral("_close"));
    std::optional<Shift> closed;
    std::exception_ptr failure;
    try {
        closed = co_await drain().shiftRemote->close(body, serverId, closeContext);
    } catch (...) {
        failure = std::current_exception();
    }
    throwIfCancelled(context);
    if (closed) {
        co_await completeShiftClose(std::move(entry), *closed, countItems, std::move(context));
        co_return;
    }

    const Refusal refusal = refusalOf(failure);
    if (!refusal.isApi) std::rethrow_exception(failure);
    LOG_DEBUG("SyncEngine.shift_close") << "POST falló shiftId=" << serverId << " HTTP "
                                        << (refusal.status ? QString::number(*refusal.status) : QStringLiteral("null"))
                                        << " data=" << refusal.data;
    if (isClientRefusal(refusal)) {
        // Refused: the server's copy decides. Closed (elsewhere) settles the entry; still open
        // goes on below. A failure of this read fails the entry.
        const std::optional<Shift> remote = co_await drain().shiftRemote->getById(serverId, context);
        throwIfCancelled(context);
        if (remote && remote->status == ShiftStatus::closed) {
            LOG_DEBUG("SyncEngine.shift_close") << "turno " << serverId << " cerrado en el servidor; se toma su copia";
            co_await drain().shiftDao->markAsSynced(entry.entityLocalId, *remote);
            // Another device closed it first: its count is the one recorded. The cashier hears
            // that this count did not go, and with what amount (it stays in this device's local
            // reconciliation of the close).
            const int decimals = co_await shiftNoticeMoneyDecimals(*drain().database);
            Q_EMIT userNotice(QStringLiteral("El turno #%1 ya lo había cerrado otro dispositivo y su cierre es el que "
                                             "quedó registrado. El efectivo contado en este dispositivo (%2) no se "
                                             "envió; queda en su brenmo local.")
                                  .arg(serverId)
                                  .arg(Formatters::currency(*countedCash, decimals, QStringLiteral("$"))));
            co_return;
        }
    }
    if (refusal.status && containsAny(refusal.message, {"venta", "sale", "orden", "order", "pendiente"}))
        throw SyncEntryBlocked(QStringLiteral("El servidor rechazó el cierre: ") + refusal.message +
                               QStringLiteral(". Sincroniza las ventas pendientes e inténtalo de nuevo."));
    std::rethrow_exception(failure);
}

QCoro::Task<> SyncEngine::completeShiftClose(SyncQueueEntry entry, Shift closed, std::optional<QJsonArray> countItems,
                                             RequestContext context) {
    const std::optional<QString> draftId =
        optionalTrimmedText(entry.payload.value(QLatin1String("localSummaryId")));
    const bool finalize = entry.payload.value(kFinalize).toBool(false);
    const QString summaryId =
        closed.dailySummaryId ? shiftIdText(*closed.dailySummaryId).trimmed() : QString();
    DailySummaryRemoteSource &summaries = *drain().dailySummaryRemote;

    if (!summaryId.isEmpty()) {
        bool countRefused = false;
        if (countItems && !countItems->isEmpty()) {
            std::exception_ptr countFailure;
            try {
                const ConteoFisicoStartResult started = co_await summaries.startConteoFisico(summaryId, context);
                if (started.conteoFisicoId.trimmed().isEmpty()) throw std::runtime_error("Respuesta de conteo inválida");
                const QStringList leftOut =
                    co_await sendCountLines(summaries, drain().database, started.conteoFisicoId, *countItems, context);
                if (!leftOut.isEmpty()) Q_EMIT userNotice(leftOutNotice(leftOut));
            } catch (...) {
                countFailure = std::current_exception();
            }
            if (countFailure) {
                // Only a refusal is queued for later; a lost answer or a bad one fails the entry,
                // and its replay repeats the close (answered from the key record) and the count.
                const Refusal refusal = refusalOf(countFailure);
                if (!refusal.isApi || !refusal.status) std::rethrow_exception(countFailure);
                LOG_DEBUG("SyncEngine.shift_close") << "conteo físico post-cierre: " << describeError(countFailure);
                countRefused = true;
            }
        }
        throwIfCancelled(context);

        std::optional<DailySummary> toCache;
        if (finalize && !countRefused) {
            std::exception_ptr finalizeFailure;
            try {
                toCache = co_await summaries.finalize(summaryId, context);
            } catch (...) {
                finalizeFailure = std::current_exception();
            }
            throwIfCancelled(context);
            if (finalizeFailure) {
                LOG_DEBUG("SyncEngine.shift_close") << "finalize post-cierre: " << describeError(finalizeFailure);
                toCache = co_await fetchClosedShiftSummary(drain().dailySummaryRemote, summaryId, context);
            }
        } else {
            // Never finalised over a count the server has not taken: the open reconciliation is kept.
            toCache = co_await fetchClosedShiftSummary(drain().dailySummaryRemote, summaryId, context);
        }
        throwIfCancelled(context);
        if (toCache) co_await cacheServerSummary(*toCache, draftId);
        if (countRefused) co_await queueUndeliveredCount(summaryId, *countItems, finalize);
    }
    throwIfCancelled(context);
    co_await drain().shiftDao->markAsSynced(entry.entityLocalId, closed);
}

QCoro::Task<> SyncEngine::cacheServerSummary(DailySummary summary, std::optional<QString> localDraftId) {
    QVariantMap row = summary.toRow();
    const QString store = summary.locationId.value_or(QString()).trimmed();
    if (!store.isEmpty()) row.insert(QStringLiteral("location_id"), store);
    row.insert(QStringLiteral("pending_sync"), 0);
    const std::optional<QString> draft =
        localDraftId && dailySummaryIsLocalDraftId(localDraftId) ? localDraftId : std::nullopt;
    co_await storeSummaryRow(drain().database, std::move(row), draft);
}

QCoro::Task<> SyncEngine::queueUndeliveredCount(QString summaryId, QJsonArray items, bool finalize) {
    QJsonObject payload{{QStringLiteral("cierreCajaId"), summaryId},
                        {QStringLiteral("conteoFisicoId"), kOfflineConteoFisicoId},
                        {kItems, items}};
    if (finalize) payload.insert(kFinalize, true);
    const QString copy = DailySummaryRepository::countedItemsText(items);
    const QDateTime createdAt = drain().clock->nowLocal();
    auto write = [summaryId, payload, copy, createdAt](Db &db) {
        // One count per reconciliation waits in the queue; a finalisation queued before is kept.
        QJsonObject queued = payload;
        const std::optional<QJsonObject> previous = SyncQueueDao::getPendingPayloadMapIn(db, summaryId, kPhysicalCount);
        if (previous && previous->value(kFinalize).toBool()) queued.insert(kFinalize, true);
        SyncQueueDao::deletePendingPhysicalCountForCierreIn(db, summaryId);
        SyncQueueDao::enqueueIn(db, summaryId, kPhysicalCount, SyncOperation::update, queued, createdAt);
        DailySummaryDao::updatePhysicalCountSyncJsonIn(db, summaryId, copy);
    };
    co_await drain().database->transaction(std::move(write));
    LOG_DEBUG("SyncEngine.shift_close") << "conteo físico del brenmo " << summaryId << " queda en cola"
                                        << (finalize ? " (con finalización)" : "");
}

// ---- till withdrawals ----

QCoro::Task<> SyncEngine::processCashOutflowEntry(SyncQueueEntry entry, RequestContext context) {
    switch (entry.operation) {
    case SyncOperation::create: {
        const QString localRowId = requiredText(entry.payload, QStringLiteral("localRowId"));
        CreateCashOutflowRequest request =
            CreateCashOutflowRequest::fromJson(requiredObject(entry.payload, QStringLiteral("request")));
        request.origin = co_await recordOriginOf(entry);
        request.clientReference = localRowId;
        // Fixing the origin marks the creation as being sent: from now on a deletion on the device
        // keeps it queued (taken back) instead of removing it. Removed before that, it never left.
        const qint64 entryId = entry.id;
        auto stillQueued = [entryId](Db &db) { return SyncQueueDao::unfinishedPayloadIn(db, entryId).has_value(); };
        if (!co_await drain().database->run(std::move(stillQueued))) co_return;
        CashOutflow server;
        std::exception_ptr failure;
        try {
            server = co_await drain().cashOutflowRemote->create(request, context);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Taken back and refused for good (a day another till closed, say): the server keeps
            // nothing, the deletion is done on both sides. Not taken back, the drain holds it for
            // the cashier with the server's reason; anything else (no answer, an error of the
            // server) is tried again.
            if (!isFinalSyncRefusal(failure)) std::rethrow_exception(failure);
            auto drop = [entryId, localRowId](Db &db) {
                const std::optional<QJsonObject> now = SyncQueueDao::unfinishedPayloadIn(db, entryId);
                if (!now || !SyncQueueDao::isTakenBack(*now)) return false;
                CashOutflowCacheDao::deleteByIdIn(db, localRowId);
                SyncQueueDao::markCompletedIn(db, entryId);
                return true;
            };
            if (!co_await drain().database->transaction(std::move(drop))) std::rethrow_exception(failure);
            co_return;
        }
        throwIfCancelled(context);
        const QDateTime nowLocal = drain().clock->nowLocal();
        auto settle = [entryId, localRowId, server, nowLocal](Db &db) {
            const std::optional<QJsonObject> now = SyncQueueDao::unfinishedPayloadIn(db, entryId);
            const bool takenBack = !now || SyncQueueDao::isTakenBack(*now);
            CashOutflowCacheDao::replaceIdIn(db, localRowId, server);
            if (!takenBack) return;
            // Deleted on the device while its creation was on its way, or after an answer that
            // never came: the server's copy stays hidden here (and holds its shift's close) until
            // its deletion, queued now, follows the creation, which is done.
            CashOutflowCacheDao::markPendingDeleteIn(db, server.id);
            SyncQueueDao::enqueueIn(db, server.id, QStringLiteral("cash_outflow"), SyncOperation::cancel,
                                    QJsonObject{{QStringLiteral("serverId"), server.id}}, nowLocal);
            if (now) SyncQueueDao::markCompletedIn(db, entryId);
        };
        co_await drain().database->transaction(std::move(settle));
        co_return;
    }
    case SyncOperation::cancel: {
        const QString serverId = requiredText(entry.payload, QStringLiteral("serverId"));
        QString refusal;
        try {
            co_await drain().cashOutflowRemote->remove(serverId, context);
        } catch (const ApiException &error) {
            // Already gone there: deleted on both sides. Any other refusal of the request (a
            // withdrawal of a closed shift or day) is final: asking again gives the same answer.
            const int status = error.statusCode().value_or(0);
            if (status != 404 && !isFinalSyncRefusal(std::current_exception())) throw;
            if (status != 404) refusal = error.message().trimmed();
            if (status != 404 && refusal.isEmpty()) refusal = QStringLiteral("el servidor no lo permite.");
        }
        throwIfCancelled(context);
        if (refusal.isEmpty()) {
            co_await drain().cashOutflowCacheDao->deleteById(serverId);
            co_return;
        }
        // The server keeps it: so does the device, counted again, and the cashier is told.
        auto keep = [serverId](Db &db) { CashOutflowCacheDao::keepAsOnServerIn(db, serverId); };
        co_await drain().database->transaction(std::move(keep));
        Q_EMIT userNotice(QStringLiteral("Un retiro de caja no se eliminó: %1 Se muestra como está en el servidor.")
                              .arg(refusal));
        co_return;
    }
    case SyncOperation::update:
    case SyncOperation::confirm:
        break;
    }
    throw UnsupportedSyncOperation(entry.operation == SyncOperation::confirm
                                       ? QStringLiteral("Un retiro de caja no se confirma: no se puede enviar.")
                                       : QStringLiteral("Un retiro de caja no se modifica: no se puede enviar."));
}

// ---- daily reconciliation drafts ----

QCoro::Task<> SyncEngine::processDailySummaryEntry(SyncQueueEntry entry, RequestContext context) {
    const QString localSummaryId = requiredText(entry.payload, QStringLiteral("localSummaryId"));
    const QJsonObject generate = requiredObject(entry.payload, QStringLiteral("generate"));
    GenerateDailySummaryRequest request;
    request.date = requiredText(generate, QStringLiteral("date"));
    request.openingCash = requiredNumber(generate, QStringLiteral("openingCash"));
    request.actualCash = requiredNumber(generate, QStringLiteral("actualCash"));
    request.notes = jsonf::text(generate.value(QLatin1String("notes")), QStringLiteral("notes"));
    const QJsonValue location = generate.value(QLatin1String("locationId"));
    if (location.isDouble()) {
        request.locationId = jsonf::textForm(location);
    } else {
        request.locationId = jsonf::text(location, QStringLiteral("locationId"));
    }
    if (const std::optional<QString> taken = jsonf::text(generate.value(QLatin1String("copyTakenAt")),
                                                          QStringLiteral("copyTakenAt"))) {
        request.copyTakenAt = isotime::parseLenient(*taken);
        if (!request.copyTakenAt) throw UnreadableSyncPayload("copyTakenAt ilegible: " + taken->toStdString());
    }
    std::optional<QJsonArray> countItems;
    const QJsonValue countValue = entry.payload.value(QLatin1String("physicalCountItems"));
    if (!jsonf::isNullish(countValue)) countItems = countItemsOf(countValue, QStringLiteral("physicalCountItems"));

    const RequestContext scoped = payloadScoped(entry, context);
    DailySummaryRemoteSource &summaries = *drain().dailySummaryRemote;
    DailySummary saved;
    std::exception_ptr refused;
    try {
        saved = co_await summaries.saveDraft(request, scoped);
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        // A newer draft on the server, or a shift that holds the till: the device keeps its copy
        // and the cashier sees why it did not go, never a silent overwrite.
        const Refusal refusal = refusalOf(refused);
        // A copy holding a count is never dropped by saving the day again: its count waits for
        // the cashier to carry it over or discard it on the reconciliation screen.
        if (isClientRefusal(refusal) && *refusal.status == 409)
            throw SyncEntryBlocked(
                QStringLiteral("Brenmo del %1 sin subir; se conserva la copia de este dispositivo. %2 %3")
                    .arg(request.date, refusal.message,
                         countItems && !countItems->isEmpty()
                             ? QStringLiteral("Su conteo físico sigue guardado: en Brenmo Diario puedes pasarlo al "
                                              "brenmo del servidor o descartarlo.")
                             : QStringLiteral("Al generarlo de nuevo con conexión, esta copia se descarta.")));
        std::rethrow_exception(refused);
    }
    const QString serverId = saved.id.value_or(QString()).trimmed();
    if (countItems && !countItems->isEmpty() && !serverId.isEmpty()) {
        const ConteoFisicoStartResult started = co_await summaries.startConteoFisico(serverId, scoped);
        if (started.conteoFisicoId.trimmed().isEmpty()) throw std::runtime_error("Respuesta de conteo inválida");
        const QStringList leftOut =
            co_await sendCountLines(summaries, drain().database, started.conteoFisicoId, *countItems, scoped);
        if (!leftOut.isEmpty()) Q_EMIT userNotice(leftOutNotice(leftOut));
        co_await summaries.getConteoFisicoResumen(serverId, scoped);
    }
    if (!serverId.isEmpty()) {
        const std::optional<DailySummary> fetched = co_await summaries.getSummaryById(serverId, scoped);
        if (fetched) saved = *fetched;
    }
    throwIfCancelled(context);

    QVariantMap row = saved.toRow();
    const QString store = request.locationId.value_or(QString()).trimmed();
    if (!store.isEmpty()) row.insert(QStringLiteral("location_id"), store);
    row.insert(QStringLiteral("pending_sync"), 0);
    row.insert(QStringLiteral("physical_count_sync_json"), QVariant());
    co_await storeSummaryRow(drain().database, std::move(row), localSummaryId, entry.id, entry.payload);
}

// ---- physical counts ----

QCoro::Task<> SyncEngine::processPhysicalCountEntry(SyncQueueEntry entry, RequestContext context) {
    const QString conteoFisicoId = requiredText(entry.payload, QStringLiteral("conteoFisicoId"));
    QJsonArray items;
    const QJsonValue itemsValue = entry.payload.value(kItems);
    if (!jsonf::isNullish(itemsValue)) items = countItemsOf(itemsValue, kItems);
    const QString summaryId =
        optionalTrimmedText(entry.payload.value(QLatin1String("cierreCajaId"))).value_or(entry.entityLocalId.trimmed());
    const bool offlineCount = conteoFisicoIdIsOfflineDraft(conteoFisicoId);
    const bool finalize = entry.payload.value(kFinalize).toBool(false);

    const RequestContext scoped = payloadScoped(entry, context);
    DailySummaryRemoteSource &summaries = *drain().dailySummaryRemote;
    QString countId = conteoFisicoId;
    bool starting = offlineCount;
    QStringList leftOut;
    std::exception_ptr failure;
    try {
        if (offlineCount) {
            // Counted on this device before the reconciliation reached the server: a server count
            // is started for it now.
            const ConteoFisicoStartResult started = co_await summaries.startConteoFisico(summaryId, scoped);
            if (started.conteoFisicoId.trimmed().isEmpty()) throw std::runtime_error("Respuesta de conteo inválida");
            countId = started.conteoFisicoId;
            starting = false;
        }
        leftOut = co_await sendCountLines(summaries, drain().database, countId, items, scoped);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The cashier sees why the count did not go and can retry it; it is never dropped silently.
        const Refusal refusal = refusalOf(failure);
        if (starting && refusal.isApi && refusal.status == 404)
            throw SyncEntryBlocked(QStringLiteral("Conteo físico sin subir: el brenmo %1 no existe en el servidor.")
                                       .arg(summaryId));
        if (!refusedAsClosed(refusal)) std::rethrow_exception(failure);
        // A closed reconciliation that already holds this very count got it from an earlier try
        // (the count and its finalisation went, their answer did not): delivered. A count that
        // differs stays for the cashier to see.
        if (!co_await countHeldByServer(summaries, summaryId, items, scoped))
            throw SyncEntryBlocked(QStringLiteral("Conteo físico sin subir: el brenmo %1 ya está cerrado en el servidor.")
                                       .arg(summaryId));
        throwIfCancelled(context);
        const std::optional<DailySummary> closed = co_await summaries.getSummaryById(summaryId, scoped);
        throwIfCancelled(context);
        if (offlineCount) co_await drain().dailySummaryDao->updatePhysicalCountSyncJson(summaryId, QString());
        if (closed) co_await cacheServerSummary(*closed, std::nullopt);
        co_return;
    }
    throwIfCancelled(context);
    if (!leftOut.isEmpty()) Q_EMIT userNotice(leftOutNotice(leftOut));
    if (offlineCount) co_await drain().dailySummaryDao->updatePhysicalCountSyncJson(summaryId, QString());
    if (!finalize) co_return;

    // The finalisation waited for this count; the repository's own finalize would refuse while
    // this entry is queued, so the server is asked directly.
    std::optional<DailySummary> finalized;
    std::exception_ptr finalizeFailure;
    try {
        finalized = co_await summaries.finalize(summaryId, scoped);
    } catch (...) {
        finalizeFailure = std::current_exception();
    }
    throwIfCancelled(context);
    if (finalizeFailure) {
        const Refusal refusal = refusalOf(finalizeFailure);
        const bool alreadyDone = refusal.isApi && (refusal.status == 400 || refusal.status == 409) &&
                                 containsAny(refusal.message, {"already", "cerrad", "finalized"});
        if (!alreadyDone) std::rethrow_exception(finalizeFailure);
        finalized = co_await summaries.getSummaryById(summaryId, scoped);
        throwIfCancelled(context);
    }
    if (finalized) co_await cacheServerSummary(*finalized, std::nullopt);
}
