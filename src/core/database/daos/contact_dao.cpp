/*
 * Reads, writes and prunes the contacts table, each method passing one closure to m_db->run. The
 * two writing methods open their transaction inside that closure and reuse one prepared statement
 * for the whole list. upsertAll never removes a contact, so matching a full list also takes a call
 * to deleteExceptIds with its ids.
 */
#include "core/database/daos/contact_dao.h"

#include "core/database/daos/dao_rows.h"

QCoro::Task<QList<Contact>> ContactDao::getAll() {
    auto fn = [](Db &db) {
        auto st = db.prepare(QStringLiteral(
            "SELECT id, name, email, phone, is_customer, is_supplier, lead_status, lead_converted_at "
            "FROM contacts ORDER BY name ASC"));
        QList<Contact> out;
        while (st.step()) {
            Contact c;
            // Positions follow the SELECT above, so a column added there must go at the end or
            // shift these indexes.
            c.id = daorows::requiredText(st, 0);
            c.name = daorows::requiredText(st, 1);
            c.email = daorows::optText(st, 2);
            c.phone = daorows::optText(st, 3);
            c.isCustomer = daorows::isOne(st, 4);
            c.isSupplier = daorows::isOne(st, 5);
            c.leadStatus = daorows::optText(st, 6);
            c.leadConvertedAt = daorows::optTime(st, 7);
            out.append(c);
        }
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> ContactDao::upsertAll(QList<Contact> contacts) {
    auto fn = [contacts = std::move(contacts)](Db &db) {
        db.transaction([&] {
            // REPLACE rewrites the whole row of an id, so a field that is unset in the given
            // contact also loses its stored value.
            auto st = db.prepare(QStringLiteral(
                "INSERT OR REPLACE INTO contacts (id, name, email, phone, is_customer, is_supplier, lead_status, "
                "lead_converted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
            for (const Contact &c : contacts) {
                st.bindAll({daorows::text(c.id), daorows::text(c.name), c.email, c.phone, c.isCustomer, c.isSupplier,
                            c.leadStatus, daorows::timeText(c.leadConvertedAt)});
                st.exec();
                // Without the reset the statement could not take the next contact's values.
                st.reset();
            }
        });
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> ContactDao::deleteExceptIds(QSet<QString> ids) {
    auto fn = [ids = std::move(ids)](Db &db) {
        // Stale ids are gathered first, so no row is deleted while the read is still walking the
        // table. An empty `ids` makes every contact stale and empties the table.
        QStringList stale;
        auto read = db.prepare(QStringLiteral("SELECT id FROM contacts"));
        while (read.step()) {
            const QString id = daorows::textOrEmpty(read, 0);
            if (!ids.contains(id)) stale << id;
        }
        if (stale.isEmpty()) return;
        db.transaction([&] {
            auto del = db.prepare(QStringLiteral("DELETE FROM contacts WHERE id = ?"));
            for (const QString &id : stale) {
                del.bindAll({id});
                del.exec();
                del.reset();
            }
        });
    };
    co_await m_db->run(std::move(fn));
}
