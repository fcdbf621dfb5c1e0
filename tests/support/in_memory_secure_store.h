#pragma once
// A secure store held in memory, with switches to make reads or writes fail and a log of the
// operations in the order they happened.
#include "core/auth/secure_store.h"

#include <QHash>
#include <QStringList>

namespace testsupport {

class InMemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        operations << "read:" + key;
        if (failReads) throw SecureStoreException(QStringLiteral("lectura fallida (prueba)"));
        const auto it = values.constFind(key);
        if (it == values.constEnd()) co_return std::nullopt;
        co_return *it;
    }
    QCoro::Task<> write(QString key, QString value) override {
        operations << "write:" + key;
        if (failWrites) throw SecureStoreException(QStringLiteral("escritura fallida (prueba)"));
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        operations << "remove:" + key;
        if (failWrites) throw SecureStoreException(QStringLiteral("borrado fallido (prueba)"));
        values.remove(key);
        co_return;
    }

    std::optional<QString> value(const QString &key) const {
        const auto it = values.constFind(key);
        return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }

    QHash<QString, QString> values;
    QStringList operations;
    bool failReads = false;
    bool failWrites = false;
};

}  // namespace testsupport
