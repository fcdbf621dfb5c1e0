/*
 * Downloads store photos into the bound account's folder and records each file's path through the
 * location DAO. A sync fixes the folder and the tenant binding once, then takes the stores in
 * turn: a blank address clears the copy, any other passes checks of id, address and path, then a
 * download, a renewed check of the binding and an atomic write. The path is recorded only after
 * the file is committed, so a failed download leaves the earlier photo and its record alone. The
 * loop catches failures while fetching a store, except a tenant change, which ends the sync.
 */
#include "services/location_photo_cache_service.h"

#include "core/api/api_client.h"
#include "core/database/app_database.h"
#include "core/database/daos/location_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "core/utils/owner_only_folder.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <stdexcept>

namespace {

// Thrown for one store's photo and logged by syncLocationPhotos, which then goes on to the next
// store.
class PhotoDownloadError : public std::runtime_error {
public:
    explicit PhotoDownloadError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// True only for a direct child of the folder. For "/a/b", "/a/b/x.jpg" passes, while
// "/a/b/c/x.jpg" and "/a/b/../x.jpg" (cleaned to "/a/x.jpg") do not. Only the text of the paths is
// compared; links are not resolved.
bool isInsideFolder(const QString &filePath, const QString &folder) {
    const QString parent = QFileInfo(QDir::cleanPath(filePath)).absolutePath();
    return parent == QFileInfo(QDir::cleanPath(folder)).absoluteFilePath();
}

}  // namespace

LocationPhotoCacheService::LocationPhotoCacheService(std::shared_ptr<LocationDao> locations,
                                                     std::shared_ptr<ConnectivityGateway> connectivity,
                                                     std::shared_ptr<ApiClient> api, Limits limits)
    : m_locations(std::move(locations)),
      m_connectivity(std::move(connectivity)),
      m_api(std::move(api)),
      m_limits(limits),
      m_network(std::make_unique<QNetworkAccessManager>()) {}

LocationPhotoCacheService::~LocationPhotoCacheService() = default;

// Each character outside the ASCII set becomes "_", so "acme/mx 1" gives "acme_mx_1" and no
// separator or dot from the key reaches the path. A blank key gives "_", which keeps the result
// from being the shared parent folder.
QString LocationPhotoCacheService::photosDirectory(const QString &tenantKey) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    QString folderName = tenantKey.trimmed();
    folderName.replace(unsafe, QStringLiteral("_"));
    if (folderName.isEmpty()) folderName = QStringLiteral("_");
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("location_photos/") + folderName);
}

QString LocationPhotoCacheService::currentPhotosDirectory() const {
    // With no account bound the key is empty and the folder is "_".
    return photosDirectory(m_locations->appDatabase()->boundTenantKey().value_or(QString()));
}

QString LocationPhotoCacheService::extensionForUrl(const QString &url) {
    const QString lower = url.toLower();
    if (lower.contains(QLatin1String(".png"))) return QStringLiteral(".png");
    if (lower.contains(QLatin1String(".webp"))) return QStringLiteral(".webp");
    if (lower.contains(QLatin1String(".gif"))) return QStringLiteral(".gif");
    return QStringLiteral(".jpg");
}

// The dot is not in the allowed set, so ".." and a second extension are both refused. Trimming
// comes first, because "$" would also match before a final line break.
std::optional<QString> LocationPhotoCacheService::safeFileStem(const QString &locationId) {
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    const QString stem = locationId.trimmed();
    if (!safe.match(stem).hasMatch()) return std::nullopt;
    return stem;
}

bool LocationPhotoCacheService::isFetchableUrl(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (scheme == QLatin1String("https")) return true;
    // Plain http only on this machine, as for the API: elsewhere anyone on the way could swap the
    // picture the till shows.
    const QHostAddress address(url.host());
    return scheme == QLatin1String("http") &&
           (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
            (!address.isNull() && address.isLoopback()));
}

// The list is taken by value: the coroutine is suspended between stores, when a caller's own list
// could already be gone.
QCoro::Task<> LocationPhotoCacheService::syncLocationPhotos(QList<Location> locations) {
    if (!m_connectivity->isOnline()) co_return;
    const QString folder = currentPhotosDirectory();
    // Owner-only like the shop's database: the photos folder and each account's folder in it.
    if (folder.isEmpty() || !makeOwnerOnlyFolder(QFileInfo(folder).absolutePath()) || !makeOwnerOnlyFolder(folder))
        throw std::runtime_error("no se pudo crear la carpeta de fotos de tiendas");
    // The stores belong to the account signed in now: once it changes, nothing more is written.
    const TenantBinding binding = m_locations->appDatabase()->binding();
    for (const Location &location : locations) {
        const QString url = location.photoUrl.value_or(QString()).trimmed();
        if (url.isEmpty()) {
            co_await clearLocalForLocation(location.id);
            continue;
        }
        std::exception_ptr failure;
        try {
            co_await syncOne(location, folder, binding);
        } catch (...) {
            failure = std::current_exception();
        }
        // The remaining stores belong to the account that was left, so going on would make no
        // sense for them either.
        if (isTenantChange(failure)) std::rethrow_exception(failure);
        if (failure) LOG_DEBUG("LocationPhotoCacheService") << location.id << ": " << describeError(failure);
    }
}

QCoro::Task<> LocationPhotoCacheService::syncOne(Location location, QString folder, TenantBinding binding) {
    const QString address = location.photoUrl.value_or(QString()).trimmed();
    const std::optional<QString> stem = safeFileStem(location.id);
    if (!stem) throw PhotoDownloadError(QStringLiteral("id de tienda no apto como nombre de archivo; se conserva la foto"));
    const QUrl url(address);
    if (!isFetchableUrl(url))
        throw PhotoDownloadError(
            QStringLiteral("dirección de foto no admitida (https, o http solo en este equipo); se conserva la foto"));
    // The name comes from the id and only the extension from the address: id "12" with
    // "/a.PNG?v=3" gives "12.png".
    const QString path = QDir(folder).filePath(*stem + extensionForUrl(address));
    // The stem's rules already ensure this; the test keeps the write in the folder should they be
    // loosened.
    if (!isInsideFolder(path, folder)) throw PhotoDownloadError(QStringLiteral("ruta de foto fuera de la carpeta"));

    // Each co_await on a statement of its own: GCC mishandles the temporaries of a co_await in
    // either branch of a conditional expression.
    QByteArray bytes;
    // Without an API client, every address takes the route that carries no token.
    if (m_api && m_api->isServerAddress(url))
        bytes = co_await downloadFromServer(url);
    else
        bytes = co_await download(url);
    if (bytes.isEmpty()) throw PhotoDownloadError(QStringLiteral("respuesta vacía; se conserva la foto"));
    // Signed out or into another account during the download: that account's photo stays as it is.
    m_locations->appDatabase()->ensureBinding(binding);

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure at
    // any step leaves the old photo whole. The permissions are set before the first byte is
    // written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnlyFilePermissions) ||
        file.write(bytes) != bytes.size() || !file.commit())
        throw PhotoDownloadError(QStringLiteral("no se pudo escribir la foto: ") + file.errorString());
    co_await m_locations->setPhotoLocalPath(location.id, path);
}

// Passes on as request options the same limits that download() applies itself with a timer and
// signal handlers.
QCoro::Task<QByteArray> LocationPhotoCacheService::downloadFromServer(QUrl url) {
    RequestOptions options;
    options.connectTimeout = m_limits.connectTimeout;
    options.receiveTimeout = m_limits.receiveTimeout;
    options.responseAsBytes = true;
    options.maxResponseBytes = m_limits.maxBytes;
    options.headers = {{QByteArrayLiteral("accept"), QByteArrayLiteral("image/*")}};
    const ApiResponse response = co_await m_api->getAddress(url, options);
    co_return response.bytes;
}

// The signal handlers cannot throw into the waiting coroutine, so they note the reason in `stop`
// and abort the reply; once the wait ends, that reason becomes an exception. The locals they refer
// to live in the coroutine frame and outlast the suspension.
QCoro::Task<QByteArray> LocationPhotoCacheService::download(QUrl url) {
    QNetworkRequest request(url);
    // A redirect to another scheme, host or port fails, so what isFetchableUrl accepted holds for
    // each hop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(static_cast<int>(m_limits.receiveTimeout.count()));

    // Turns null if the reply is destroyed during the wait, which is tested before it is used
    // again.
    QPointer<QNetworkReply> reply = m_network->get(request);
    enum class Stop { None, ConnectTimeout, TooLarge };
    Stop stop = Stop::None;
    QByteArray body;
    const qint64 maxBytes = m_limits.maxBytes;

    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply.data(), [&stop, reply] {
        stop = Stop::ConnectTimeout;
        reply->abort();
    });
    connectTimer.start(m_limits.connectTimeout);
    // The answer's headers mean the connection stands; a declared size above the cap ends it.
    QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), [&, reply] {
        connectTimer.stop();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes) {
            stop = Stop::TooLarge;
            reply->abort();
        }
    });
    QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), [&, reply] {
        connectTimer.stop();
        if (stop != Stop::None) return;
        // Tested before reading, since a reply may declare no length. With the default cap of
        // 10485760 bytes, 10485000 held and 1000 waiting make 10486000, so the download stops;
        // exactly the cap is accepted.
        if (body.size() + reply->bytesAvailable() > maxBytes) {
            stop = Stop::TooLarge;
            reply->abort();
            return;
        }
        body += reply->readAll();
    });

    co_await qCoro(reply.data()).waitForFinished();
    connectTimer.stop();
    if (!reply) throw PhotoDownloadError(QStringLiteral("descarga interrumpida"));
    // Frees the reply on every way out below. It is deleted later, not at once, because the
    // coroutine may be resuming from one of the reply's own signals.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    // The stop reasons come before the reply's error: abort() itself reports a cancelled
    // operation, which would otherwise read as a receive timeout.
    if (stop == Stop::ConnectTimeout) throw PhotoDownloadError(QStringLiteral("tiempo de conexión agotado"));
    if (stop == Stop::TooLarge)
        throw PhotoDownloadError(QStringLiteral("la foto supera el tamaño máximo; se conserva la anterior"));
    if (reply->error() != QNetworkReply::NoError) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid())
            throw PhotoDownloadError(QStringLiteral("el servidor respondió %1").arg(status.toInt()));
        // The handlers' own aborts were dealt with above, so a cancellation here is taken as the
        // transfer timeout.
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            throw PhotoDownloadError(QStringLiteral("tiempo de espera agotado"));
        // The error text of the transport may carry the address; only its code is logged.
        throw PhotoDownloadError(QStringLiteral("error de red (código %1)").arg(static_cast<int>(reply->error())));
    }
    // Bytes may still be waiting after the last readyRead, and they count towards the same cap.
    if (body.size() + reply->bytesAvailable() > maxBytes)
        throw PhotoDownloadError(QStringLiteral("la foto supera el tamaño máximo; se conserva la anterior"));
    body += reply->readAll();
    co_return body;
}

QCoro::Task<> LocationPhotoCacheService::clearLocalForLocation(QString locationId) {
    const std::optional<QString> recorded = co_await m_locations->getPhotoLocalPath(locationId);
    if (recorded) {
        const QFileInfo info(*recorded);
        // Worked out after the look-up, from the account bound at that moment; a path in another
        // account's folder fails the test below and its file stays.
        const QString folder = currentPhotosDirectory();
        // Only our own copies are removed: a recorded path that points elsewhere (or at a link or
        // folder) is forgotten but left on disk.
        if (info.isFile() && !info.isSymLink() && isInsideFolder(info.absoluteFilePath(), folder) &&
            QFileInfo(info.absolutePath()).canonicalFilePath() == QFileInfo(folder).canonicalFilePath()) {
            QFile::remove(info.absoluteFilePath());
        } else if (info.exists()) {
            LOG_DEBUG("LocationPhotoCacheService") << locationId << ": la ruta registrada no es una foto de la carpeta; no se borra";
        }
    }
    // Also runs when no path was recorded or the file was already gone, so the row ends up without
    // a path.
    co_await m_locations->setPhotoLocalPath(locationId, std::nullopt);
}
