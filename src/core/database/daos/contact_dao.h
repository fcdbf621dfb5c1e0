#pragma once
// Customers, suppliers and leads ("contacts"). Type and active flag are not stored.
#include "core/database/daos/dao_base.h"
#include "features/catalog/domain/contact.h"

#include <QList>
#include <QSet>

class ContactDao : public DaoBase {
public:
    explicit ContactDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    QCoro::Task<QList<Contact>> getAll();
    // Writes the contacts in one transaction; contacts not in the list stay.
    QCoro::Task<> upsertAll(QList<Contact> contacts);
    // Deletes every contact whose id is not in `ids`, in one transaction. A sale keeps the id and
    // name of its customer on its own row, so a queued sale never needs the contact row.
    QCoro::Task<> deleteExceptIds(QSet<QString> ids);
};
