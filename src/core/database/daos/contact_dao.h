#pragma once
// Customers, suppliers and leads ("contacts"). Type and active flag are not stored.
#include "core/database/daos/dao_base.h"
#include "features/catalog/domain/contact.h"

#include <QList>

class ContactDao : public DaoBase {
public:
    explicit ContactDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    QCoro::Task<QList<Contact>> getAll();
    // Writes the contacts in one transaction; contacts not in the list stay.
    QCoro::Task<> upsertAll(QList<Contact> contacts);
};
