#include "features/auth/data/auth_repository.h"

#include "core/api/api_exception.h"
#include "core/api/transport_failure.h"
#include "core/auth/token_storage.h"
#include "core/database/app_database.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/business_day.h"
#include "core/utils/log.h"
#include "features/auth/data/auth_remote_source.h"
#include "features/auth/data/jwt_reader.h"
#include "services/location_photo_cache_service.h"
#include "shared/grid/grid_export_service.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace {

const QString kProfileCacheKey = QStringLiteral("auth_user_profile_json");

bool isBlank(const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); }

// Deletes a folder the session filled; a failure is logged and the sign-out goes on.
void removeSignedOutFolder(const QString &folder) {
    if (folder.isEmpty() || !QFileInfo(folder).exists()) return;
    if (!QDir(folder).removeRecursively())
        LOG_WARN("AuthRepository.clearLocalSession") << "no se pudo borrar la carpeta " << folder;
}

// Tells the bound file who is signed in (none: nobody), so what is queued from now on records who
// queued it. A failure is logged: the rows then record nobody, and are sent all the same.
QCoro::Task<> recordQueueUser(std::shared_ptr<AppDatabase> database, std::optional<QString> userId) {
    try {
        auto write = [userId](Db &db) { SyncQueueDao::setSignedInUserIn(db, userId); };
        co_await database->run(std::move(write));
    } catch (const std::exception &e) {
        LOG_DEBUG("AuthRepository") << "no se anotó el usuario de la cola: " << e.what();
    }
}

}  // namespace

AuthRepository::AuthRepository(std::shared_ptr<AuthRemoteSource> remote, std::shared_ptr<TokenStorage> tokens,
                               std::shared_ptr<SettingsCacheDao> settingsCache,
                               std::shared_ptr<AppDatabase> database, std::shared_ptr<Clock> clock)
    : m_remote(std::move(remote)),
      m_tokens(std::move(tokens)),
      m_settingsCache(std::move(settingsCache)),
      m_database(std::move(database)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

qint64 AuthRepository::nowEpochSeconds() const { return m_clock->nowUtc().toSecsSinceEpoch(); }

QCoro::Task<User> AuthRepository::login(QString email, QString password) {
    const LoginResponse answer = co_await m_remote->login(email, password);
    // The profile is read and the tenant bound before the tokens are saved: a bad profile or a
    // failed bind must not leave a half-made session that the next start would restore.
    User user = answer.userData ? User::fromJson(*answer.userData) : jwt::extractUserFromToken(answer.accessToken);
    co_await m_database->bindToTenant(tenantStorageFileKey(user.email, user.organizationId, user.id));
    co_await recordQueueUser(m_database, user.id);
    co_await keepBusinessDayOffset(answer.userData && businessday::learnFrom(*answer.userData));
    std::exception_ptr saveFailure;
    try {
        co_await m_tokens->startSession(answer.accessToken, answer.refreshToken);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (saveFailure) {
        try {
            co_await m_tokens->clearTokens();
        } catch (...) {
            // The store that refused the write may refuse this too; nothing more can be done.
        }
        try {
            co_await m_database->unbindTenant();
        } catch (...) {
        }
        std::rethrow_exception(saveFailure);
    }
    // The role and the organisation name need the saved tokens.
    user = co_await enrichWithRole(user);
    user = co_await resolveOrganizationName(user);
    m_currentUser = user;
    co_await persistUserProfile(user);
    co_return user;
}

QCoro::Task<User> AuthRepository::enrichWithRole(User user) {
    try {
        const QJsonObject role = co_await m_remote->fetchMyRole();
        std::optional<QString> roleName;
        const QJsonValue nameValue = role.value(QLatin1String("name"));
        if (nameValue.isString()) roleName = nameValue.toString();
        QList<int> ids;
        const QJsonValue idsValue = role.value(QLatin1String("permissionIds"));
        if (idsValue.isArray()) {
            for (const auto &element : idsValue.toArray()) {
                int id = 0;
                const double d = element.toDouble(-1);
                if (element.isDouble()) {
                    // Out-of-range or fractional ids are dropped, never cut down to another id.
                    if (d >= 1 && d <= std::numeric_limits<int>::max() && d == std::trunc(d)) id = static_cast<int>(d);
                } else {
                    bool ok = false;
                    const int parsed = jsonTextForm(element).value_or(QString()).trimmed().toInt(&ok);
                    id = ok ? parsed : 0;
                }
                if (id > 0) ids << id;
            }
        }
        if (ids.isEmpty() && !user.permissionIds.isEmpty()) {
            if (!isBlank(roleName)) user.roleName = roleName;
            co_return user;
        }
        user.permissionIds = ids;
        if (roleName) user.roleName = roleName;
    } catch (const std::exception &e) {
        LOG_DEBUG("AuthRepository._enrichWithRole") << "no se pudo leer el rol: " << e.what();
    }
    co_return user;
}

QCoro::Task<User> AuthRepository::resolveOrganizationName(User user) {
    const QString organizationId = user.organizationId.value_or(QString()).trimmed();
    if (organizationId.isEmpty()) co_return user;
    const QString current = user.organizationName.value_or(QString()).trimmed();
    if (!current.isEmpty() && current != organizationId) co_return user;
    try {
        const auto name = co_await m_remote->fetchOrganizationDisplayName(organizationId);
        if (!isBlank(name)) user.organizationName = name->trimmed();
    } catch (const std::exception &e) {
        LOG_DEBUG("AuthRepository._resolveOrganizationName") << "no se pudo leer la organización: " << e.what();
    }
    co_return user;
}

QCoro::Task<> AuthRepository::persistUserProfile(User user) {
    const QString json = QString::fromUtf8(QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
    try {
        co_await m_tokens->saveUserProfileJson(json);
    } catch (const std::exception &e) {
        LOG_DEBUG("AuthRepository._persistUserProfile") << "no se guardó el perfil seguro: " << e.what();
    }
    try {
        co_await m_settingsCache->put(kProfileCacheKey, json);
    } catch (const std::exception &e) {
        LOG_DEBUG("AuthRepository._persistUserProfile") << "no se guardó el perfil local: " << e.what();
    }
}

std::optional<User> AuthRepository::loadUserFromJson(const std::optional<QString> &text) {
    if (!text || text->isEmpty()) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject()) return std::nullopt;
    try {
        return User::fromJson(doc.object());
    } catch (...) {
        return std::nullopt;
    }
}

bool AuthRepository::sameAccount(const User &a, const User &b) {
    const QString idA = a.id.trimmed(), idB = b.id.trimmed();
    if (!idA.isEmpty() && !idB.isEmpty() && idA == idB) return true;
    const QString mailA = a.email.trimmed().toLower(), mailB = b.email.trimmed().toLower();
    return !mailA.isEmpty() && !mailB.isEmpty() && mailA == mailB;
}

std::optional<User> AuthRepository::pickBestDiskProfile(const User &tokenUser, const std::optional<User> &secure,
                                                        const std::optional<User> &cached) {
    const auto counts = [&tokenUser](const std::optional<User> &candidate) {
        return candidate && sameAccount(*candidate, tokenUser) &&
               (!candidate->name.trimmed().isEmpty() || !candidate->permissionIds.isEmpty());
    };
    // The secure copy decides the permissions: the database file can be edited by anyone with
    // access to the disk, so its copy only stands in when the secure one is missing.
    std::optional<User> chosen;
    if (counts(secure)) chosen = secure;
    else if (!secure && counts(cached)) chosen = cached;
    if (!chosen) return std::nullopt;
    if (chosen->name.trimmed().isEmpty() && !tokenUser.name.trimmed().isEmpty()) {
        chosen->name = tokenUser.name;
        return chosen;
    }
    if (chosen->email.trimmed().isEmpty() && !tokenUser.email.trimmed().isEmpty()) chosen->email = tokenUser.email;
    return chosen;
}

std::optional<QString> AuthRepository::firstNonEmpty(const QList<std::optional<QString>> &texts) {
    for (const auto &text : texts) {
        if (!isBlank(text)) return text->trimmed();
    }
    return std::nullopt;
}

QCoro::Task<QString> AuthRepository::refreshAccessTokenNearExpiry(QString token) {
    const auto exp = jwt::expEpochSeconds(token);
    if (!exp || nowEpochSeconds() + 120 < *exp) co_return token;
    std::function<QCoro::Task<QString>()> job = [this, token]() -> QCoro::Task<QString> {
        try {
            // Another refresh may have run while this one waited its turn.
            const auto current = co_await m_tokens->getAccessToken();
            if (current && !current->isEmpty() && *current != token) {
                const auto currentExp = jwt::expEpochSeconds(*current);
                if (currentExp && nowEpochSeconds() + 120 < *currentExp) co_return *current;
            }
            const quint64 session = m_tokens->sessionGeneration();
            const auto refresh = co_await m_tokens->getRefreshToken();
            if (!refresh || refresh->isEmpty()) co_return token;
            const LoginResponse answer = co_await m_remote->refreshToken(*refresh);
            if (answer.accessToken.trimmed().isEmpty()) co_return token;
            // A sign-out or another sign-in meanwhile: these tokens belong to an ended session.
            if (m_tokens->sessionGeneration() != session) co_return token;
            co_await m_tokens->saveTokens(answer.accessToken, answer.refreshToken.value_or(*refresh));
            co_return answer.accessToken;
        } catch (const std::exception &e) {
            LOG_DEBUG("AuthRepository._refreshAccessTokenNearExpiry") << "se sigue con el token guardado: " << e.what();
        }
        co_return token;
    };
    co_return co_await m_tokens->refreshQueue().run<QString>(std::move(job));
}

QCoro::Task<std::optional<User>> AuthRepository::tryRestoreSession() {
    std::optional<User> restored;
    bool failed = false;
    try {
        if (!co_await m_tokens->hasToken()) co_return std::nullopt;
        restored = co_await restoreSteps();
    } catch (const std::exception &e) {
        LOG_DEBUG("AuthRepository.tryRestoreSession") << "no se pudo restaurar la sesión: " << e.what();
        failed = true;
    }
    if (!failed) co_return restored;
    try {
        co_await m_tokens->clearTokens();
    } catch (...) {
        // The keyring that failed the read may fail this too; the sign-out goes on.
    }
    try {
        co_await m_settingsCache->deleteKey(kProfileCacheKey);
    } catch (...) {
    }
    try {
        co_await m_database->unbindTenant();
    } catch (...) {
    }
    m_currentUser.reset();
    co_return std::nullopt;
}

QCoro::Task<std::optional<User>> AuthRepository::restoreSteps() {
    const auto stored = co_await m_tokens->getAccessToken();
    if (!stored) co_return std::nullopt;
    const QString token = co_await refreshAccessTokenNearExpiry(*stored);
    const User tokenUser = jwt::extractUserFromToken(token);
    co_await m_database->bindToTenant(tenantStorageFileKey(tokenUser.email, tokenUser.organizationId, tokenUser.id));
    const auto secure = loadUserFromJson(co_await m_tokens->getUserProfileJson());
    std::optional<User> cached;
    try {
        cached = loadUserFromJson(co_await m_settingsCache->get(kProfileCacheKey));
    } catch (...) {
    }
    const auto best = pickBestDiskProfile(tokenUser, secure, cached);
    User user = tokenUser;
    if (best) {
        user = *best;
        const auto name = firstNonEmpty({best->organizationName, tokenUser.organizationName});
        if (name) user.organizationName = name;
    }
    user = co_await enrichWithRole(user);
    user = co_await resolveOrganizationName(user);
    m_currentUser = user;
    co_await m_database->bindToTenant(tenantStorageFileKey(user.email, user.organizationId, user.id));
    co_await recordQueueUser(m_database, user.id);
    co_await keepBusinessDayOffset(businessday::learnedFromAnswer());
    co_await persistUserProfile(user);
    co_return user;
}

QCoro::Task<> AuthRepository::keepBusinessDayOffset(bool answered) {
    // The back office's day offset outlives the run in the account's file: a till started without
    // the server counts its days as the back office last said, and a later answer replaces it.
    try {
        if (answered) {
            co_await m_settingsCache->put(SettingsCacheDao::kBusinessDayOffsetKey, QString::number(businessday::offsetSeconds()));
            co_return;
        }
        const std::optional<QString> kept = co_await m_settingsCache->get(SettingsCacheDao::kBusinessDayOffsetKey);
        bool isNumber = false;
        const int seconds = kept ? kept->trimmed().toInt(&isNumber) : 0;
        if (isNumber) businessday::restoreKept(seconds);
    } catch (const std::exception &e) {
        LOG_DEBUG("AuthRepository.keepBusinessDayOffset") << "no se guardó ni leyó el desfase del día: " << e.what();
    }
}

QCoro::Task<bool> AuthRepository::ensureFreshAccessToken() {
    // Read again inside the refresh queue: a refresh that ran while this one waited its turn has
    // already made the token fresh, and its rotated refresh token is the one to use.
    std::function<QCoro::Task<bool>()> job = [this]() -> QCoro::Task<bool> {
        const auto access = co_await m_tokens->getAccessToken();
        if (!access || access->isEmpty()) co_return false;
        const auto exp = jwt::expEpochSeconds(*access);
        if (exp && nowEpochSeconds() + 60 < *exp) co_return true;
        const quint64 session = m_tokens->sessionGeneration();
        const auto refresh = co_await m_tokens->getRefreshToken();
        if (!refresh || refresh->isEmpty()) co_return false;
        std::exception_ptr failure;
        try {
            const LoginResponse answer = co_await m_remote->refreshToken(*refresh);
            if (answer.accessToken.trimmed().isEmpty()) co_return false;
            // A sign-out or another sign-in meanwhile: these tokens belong to an ended session.
            if (m_tokens->sessionGeneration() != session) co_return false;
            co_await m_tokens->saveTokens(answer.accessToken, answer.refreshToken.value_or(*refresh));
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
        // No network or no answer in time says nothing about the session: the caller must not
        // end it (an offline shop keeps selling), so those failures reach it as they are.
        if (isTransportFailure(failure)) std::rethrow_exception(failure);
        co_return false;
    };
    co_return co_await m_tokens->refreshQueue().run<bool>(std::move(job));
}

QCoro::Task<User> AuthRepository::refreshOrganizationMetadata(User user) {
    const User resolved = co_await resolveOrganizationName(user);
    if (!m_currentUser || sameAccount(*m_currentUser, resolved)) m_currentUser = resolved;
    co_await persistUserProfile(resolved);
    co_return resolved;
}

QCoro::Task<UnsentQueueCounts> AuthRepository::unsentWork() {
    if (!m_database || !m_database->hasTenantBound()) co_return UnsentQueueCounts{};
    auto read = [](Db &db) { return SyncQueueDao::unsentCountsIn(db); };
    co_return co_await m_database->run(std::move(read));
}

QCoro::Task<bool> AuthRepository::serverAnswers() {
    if (!m_remote) co_return true;
    co_return co_await m_remote->serverAnswers();
}

QCoro::Task<> AuthRepository::logout() {
    co_await m_remote->logout();
    co_await clearLocalSession(true);
}

QCoro::Task<> AuthRepository::clearLocalSession(bool wipeIfClean) {
    const std::optional<QString> tenantKey =
        m_database && m_database->hasTenantBound() ? m_database->boundTenantKey() : std::nullopt;
    co_await m_tokens->clearTokens();
    try {
        co_await m_settingsCache->deleteKey(kProfileCacheKey);
    } catch (...) {
    }
    // Nobody is signed in on the file any more: its queued rows keep who queued them, and whoever
    // of the organisation signs in next sends them.
    if (m_database && m_database->hasTenantBound()) co_await recordQueueUser(m_database, std::nullopt);
    bool wiped = false;
    if (wipeIfClean) {
        try {
            // Counted and wiped in one job: an entry queued in between would otherwise be lost.
            auto keepUnsent = [](Db &db) {
                const qint64 unsent =
                    db.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE is_completed = 0")).toLongLong();
                if (unsent != 0) {
                    LOG_DEBUG("AuthRepository") << "logout: " << unsent
                                                << " operación(es) sin enviar en cola — no se borra SQLite para no "
                                                   "perder operaciones offline.";
                }
                return unsent != 0;
            };
            wiped = co_await m_database->wipeCurrentTenantDataUnless(keepUnsent);
        } catch (const std::exception &e) {
            LOG_DEBUG("AuthRepository") << "logout: error al medir cola — no se borra. " << e.what();
        }
    }
    if (!wiped) {
        try {
            co_await m_database->unbindTenant();
        } catch (...) {
        }
    }
    // The exported lists are copies of this session's data, left where the next person at the till
    // would find them; the store photos go with the account's data.
    removeSignedOutFolder(GridExportService::exportFolderPath());
    if (wiped && tenantKey) removeSignedOutFolder(LocationPhotoCacheService::photosDirectory(*tenantKey));
    m_currentUser.reset();
}
