#pragma once
#include "core/database/tenant_binding.h"
#include "features/catalog/domain/location.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class ApiClient;
class LocationDao;
class ConnectivityGateway;

// Keeps a local copy of each store's photo under "location_photos/<account>" in the application
// data folder, so receipts can print it offline, and records the file's path in the store's row.
// Photos are fetched exactly as the server gives their address, one store after the other. An
// address on the back office's own origin goes through the API client, with the signed-in token
// and its refresh (the server gives a shop's photos only to its signed-in users); any other
// address is fetched by a client of its own that never carries the token. The bytes are stored
// unchanged; whatever shows them later decodes them with its own allocation limit.
struct PhotoDownloadLimits {
    std::chrono::milliseconds connectTimeout{15000};
    // Longest pause while receiving before the download is given up.
    std::chrono::milliseconds receiveTimeout{45000};
    qint64 maxBytes = 10 * 1024 * 1024;
};

class LocationPhotoCacheService {
public:
    using Limits = PhotoDownloadLimits;

    LocationPhotoCacheService(std::shared_ptr<LocationDao> locations,
                              std::shared_ptr<ConnectivityGateway> connectivity, std::shared_ptr<ApiClient> api,
                              Limits limits = {});
    ~LocationPhotoCacheService();
    LocationPhotoCacheService(const LocationPhotoCacheService &) = delete;
    LocationPhotoCacheService &operator=(const LocationPhotoCacheService &) = delete;

    // Downloads every given store's photo again and records its path; a store with a blank
    // address loses its copy. Offline it does nothing. A failure for one store is logged and the
    // next one goes on; failing to create the folder or to clear a copy reaches the caller.
    QCoro::Task<> syncLocationPhotos(QList<Location> locations);
    // Deletes the store's recorded file (only a regular file inside the photo folder) and clears
    // the recorded path in every case.
    QCoro::Task<> clearLocalForLocation(QString locationId);

    // The photo folder of one account (its tenant key): stores of two organisations may share an
    // id, and one's photo must never overwrite the other's. Not created here.
    static QString photosDirectory(const QString &tenantKey);
    // The folder of the account bound now.
    QString currentPhotosDirectory() const;
    // ".png", ".webp" or ".gif" when the lower-cased address contains it (query included), in
    // that order, else ".jpg".
    static QString extensionForUrl(const QString &url);
    // The file name stem for a store id: the trimmed id when it is made only of ASCII letters,
    // digits, "-" and "_" (at most 128), nothing otherwise, so an id can never leave the folder.
    static std::optional<QString> safeFileStem(const QString &locationId);
    // Only absolute http and https addresses with a host are fetched.
    static bool isFetchableUrl(const QUrl &url);

private:
    QCoro::Task<> syncOne(Location location, QString folder, TenantBinding binding);
    QCoro::Task<QByteArray> download(QUrl url);
    QCoro::Task<QByteArray> downloadFromServer(QUrl url);

    std::shared_ptr<LocationDao> m_locations;
    std::shared_ptr<ConnectivityGateway> m_connectivity;
    std::shared_ptr<ApiClient> m_api;
    Limits m_limits;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
