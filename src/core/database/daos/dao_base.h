#pragma once
// Data-access objects hold only the AppDatabase and keep no state of their own; every operation
// runs as one closure on the database thread (which opens the tenant file first, or fails while no
// tenant is bound) and lets every failure reach the caller.
#include "core/database/app_database.h"

#include <memory>

class DaoBase {
public:
    explicit DaoBase(std::shared_ptr<AppDatabase> db) : m_db(std::move(db)) {}
    const std::shared_ptr<AppDatabase> &appDatabase() const { return m_db; }

protected:
    std::shared_ptr<AppDatabase> m_db;
};
