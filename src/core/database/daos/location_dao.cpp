/*
 * Reads and writes the rows of the locations table, with one column list and one row mapper behind
 * the full reads. Each public coroutine packs its arguments into a lambda that runs on the
 * database handle. Together upsertAll and deleteExceptIds bring the table in line with a full
 * list: the first adds and overwrites, the second removes the ids that are absent. The photo path
 * is also read and set on its own, and upsertAll carries the stored one over when the incoming
 * store has none.
 */
#include "core/database/daos/location_dao.h"

#include "core/database/daos/dao_rows.h"

namespace {

// The order is a contract: locationFromRow reads these columns by position, 0 to 11, and upsertAll
// binds its twelve values in the same order. A new column has to be added in all three places.
const QString kLocationColumns = QStringLiteral(
    "id, name, address, phone, latitude, longitude, photo_url, photo_local_path, business_category_id, "
    "organization_id, offers_delivery, offers_pickup");

Location locationFromRow(const Statement &st) {
    Location l;
    l.id = daorows::requiredText(st, 0);
    l.name = daorows::requiredText(st, 1);
    l.address = daorows::optText(st, 2);
    l.phone = daorows::optText(st, 3);
    l.latitude = daorows::optReal(st, 4);
    l.longitude = daorows::optReal(st, 5);
    l.photoUrl = daorows::optText(st, 6);
    l.photoLocalPath = daorows::optText(st, 7);
    l.businessCategoryId = daorows::optText(st, 8);
    l.organizationId = daorows::optText(st, 9);
    l.offersDelivery = daorows::isOne(st, 10);
    l.offersPickup = daorows::isOne(st, 11);
    return l;
}

}  // namespace

QCoro::Task<QList<Location>> LocationDao::getAll() {
    auto fn = [](Db &db) {
        auto st = db.prepare(QStringLiteral("SELECT ") + kLocationColumns + QStringLiteral(" FROM locations ORDER BY name ASC"));
        QList<Location> out;
        while (st.step()) out.append(locationFromRow(st));
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

// Works on a handle the caller already holds, so code inside another job can look up a store
// without starting a second one.
std::optional<Location> LocationDao::getByIdIn(Db &db, const QString &id) {
    auto st = db.prepare(QStringLiteral("SELECT ") + kLocationColumns + QStringLiteral(" FROM locations WHERE id = ? LIMIT 1"));
    st.bindAll({id});
    if (!st.step()) return std::nullopt;
    return locationFromRow(st);
}

QCoro::Task<std::optional<Location>> LocationDao::getById(QString id) {
    auto fn = [id](Db &db) { return getByIdIn(db, id); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> LocationDao::upsertAll(QList<Location> locations) {
    auto fn = [locations = std::move(locations)](Db &db) {
        // INSERT OR REPLACE drops the old row together with its photo path, so the paths are read
        // before the first write.
        auto read = db.prepare(QStringLiteral("SELECT photo_local_path FROM locations WHERE id = ? LIMIT 1"));
        QList<std::optional<QString>> storedPaths;
        for (const Location &l : locations) {
            read.bindAll({daorows::text(l.id)});
            // A store without a row still appends an entry, which keeps storedPaths[i] aligned
            // with locations[i].
            storedPaths.append(read.step() ? daorows::optText(read, 0) : std::nullopt);
            read.reset();
        }
        db.transaction([&] {
            auto st = db.prepare(QStringLiteral("INSERT OR REPLACE INTO locations (") + kLocationColumns +
                                 QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (qsizetype i = 0; i < locations.size(); ++i) {
                const Location &l = locations[i];
                st.bindAll({daorows::text(l.id), daorows::text(l.name), l.address, l.phone, l.latitude, l.longitude,
                            l.photoUrl, l.photoLocalPath ? l.photoLocalPath : storedPaths[i], l.businessCategoryId,
                            l.organizationId, l.offersDelivery, l.offersPickup});
                st.exec();
                st.reset();
            }
        });
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> LocationDao::deleteExceptIds(QSet<QString> ids) {
    auto fn = [ids = std::move(ids)](Db &db) {
        // An empty set means that no store is kept, so a caller whose fetch failed must not pass
        // one.
        if (ids.isEmpty()) {
            db.exec(QStringLiteral("DELETE FROM locations"));
            return;
        }
        // The ids are collected first and deleted afterwards, so no row is removed while the read
        // is still stepping through the table.
        QStringList stale;
        auto read = db.prepare(QStringLiteral("SELECT id FROM locations"));
        while (read.step()) {
            const QString id = daorows::textOrEmpty(read, 0);
            if (!ids.contains(id)) stale << id;
        }
        db.transaction([&] {
            for (const QString &id : stale) db.exec(QStringLiteral("DELETE FROM locations WHERE id = ?"), {id});
        });
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<std::optional<QString>> LocationDao::getPhotoLocalPath(QString id) {
    auto fn = [id](Db &db) -> std::optional<QString> {
        auto st = db.prepare(QStringLiteral("SELECT photo_local_path FROM locations WHERE id = ? LIMIT 1"));
        st.bindAll({id});
        if (!st.step()) return std::nullopt;
        const auto path = daorows::optText(st, 0);
        if (!path || path->trimmed().isEmpty()) return std::nullopt;
        return path->trimmed();
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> LocationDao::setPhotoLocalPath(QString id, std::optional<QString> path) {
    auto fn = [id, path](Db &db) {
        // An unknown id changes no row and creates none. Once the path is cleared, a later
        // upsertAll finds nothing to carry over.
        db.exec(QStringLiteral("UPDATE locations SET photo_local_path = ? WHERE id = ?"), {path, id});
    };
    co_await m_db->run(std::move(fn));
}
