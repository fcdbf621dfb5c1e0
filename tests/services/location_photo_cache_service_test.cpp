/*
 * Checks how store photos are fetched to disk and how their paths are recorded per account. The
 * first tests call the static rules for extensions, file names and addresses directly. The others
 * seed stores in a tenant database, run syncLocationPhotos against local HTTP servers, then
 * compare three things: the path in the database, the bytes on disk and the requests the server
 * counted. A store has to be seeded before its sync, so that there is a row to hold the path.
 * Refused or failed downloads are expected to leave the earlier copy and path as they were.
 */
#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "core/database/daos/location_dao.h"
#include "services/location_photo_cache_service.h"
#include "support/fake_connectivity.h"
#include "support/in_memory_secure_store.h"
#include "support/scripted_http_server.h"
#include "support/scripted_server.h"
#include "support/wait_until.h"
#include "support/tenant_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <vector>

using testsupport::runTask;

// The query string counts as much as the path: "a.jpeg?format=.png" gives ".png". When two known
// endings appear, as in "a.webp?x=.gif", ".webp" wins over ".gif". Without a png, webp or gif
// ending in the address the result is ".jpg", which also covers ".jpeg" and no extension at all.
TEST(LocationPhotoCache, ExtensionComesFromTheWholeLowerCasedUrl) {
    const std::pair<const char *, const char *> cases[] = {
        {"https://cdn.example/tiendas/FOTO.PNG", ".png"},
        {"https://cdn.example/a.jpeg?format=.png", ".png"},
        {"https://cdn.example/a.webp", ".webp"},
        {"https://cdn.example/a.GIF", ".gif"},
        {"https://cdn.example/a.webp?x=.gif", ".webp"},
        {"https://cdn.example/a.jpeg", ".jpg"},
        {"https://cdn.example/photo", ".jpg"},
    };
    for (const auto &[url, ext] : cases) EXPECT_EQ(LocationPhotoCacheService::extensionForUrl(url), ext) << url;
}

// The id becomes part of a path, so separators, dots, inner blanks and non-ASCII letters are
// refused with an empty optional instead of being replaced. Blanks around the id are trimmed
// first, which is why " 42 " passes and "   " does not.
TEST(LocationPhotoCache, OnlySafeIdsNameAFile) {
    EXPECT_EQ(LocationPhotoCacheService::safeFileStem(" 42 "), "42");
    EXPECT_EQ(LocationPhotoCacheService::safeFileStem("3f2b-9_A"), "3f2b-9_A");
    for (const char *bad : {"../x", "..", ".", "", "   ", "a/b", "a\\b", "tienda 1", "x.png", "ñ"})
        EXPECT_FALSE(LocationPhotoCacheService::safeFileStem(bad)) << bad;
    // Every character here is allowed, so it is the length of 129 alone that gets it refused.
    EXPECT_FALSE(LocationPhotoCacheService::safeFileStem(QString(129, 'a')));
}

TEST(LocationPhotoCache, OnlyHttpsOrLoopbackHttpAddressesAreFetched) {
    for (const char *ok : {"http://127.0.0.1:9/a.png", "http://localhost:8787/media/locations/1.png",
                           "http://[::1]:9/a.png", "HTTPS://cdn.example/a.jpg"})
        EXPECT_TRUE(LocationPhotoCacheService::isFetchableUrl(QUrl(ok))) << ok;
    for (const char *bad : {"file:///etc/passwd", "qrc:/images/logo.png", "data:image/png;base64,AAAA",
                            "ftp://host/a.png", "/relative/a.png", "http:///a.png", "http://cdn.example/a.jpg",
                            "http://192.168.1.20/a.png", "http://localhost.example.com/a.png"})
        EXPECT_FALSE(LocationPhotoCacheService::isFetchableUrl(QUrl(bad))) << bad;
}

namespace {

Location store(const QString &id, std::optional<QString> photoUrl) {
    Location l;
    l.id = id;
    l.name = QStringLiteral("Tienda ") + id;
    l.photoUrl = std::move(photoUrl);
    return l;
}

// A file that cannot be opened reads as empty bytes, so comparing with the expected content fails
// for a missing file as well.
QByteArray readPhotoFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders too, because the photo folder need not exist before the first sync. A
// failed ASSERT leaves only this helper, not the calling test.
void writePhotoFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A raw peer on 127.0.0.1: either it takes the connection and never answers, or it answers every
// request with `reply` and closes (no length header, so the size is only known while reading).
class RawPeer {
public:
    // An empty reply selects the silent mode: the socket is accepted and kept open, but no read
    // handler is attached to it.
    explicit RawPeer(QByteArray reply = {}) : m_reply(std::move(reply)) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is drained until
            // it returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_sockets.push_back(socket);
                if (m_reply.isEmpty()) continue;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    socket->write(m_reply);
                    // Qt closes the socket only after the pending bytes are written, so the reply
                    // goes out first. The close is also what marks the end of the body.
                    socket->disconnectFromHost();
                });
            }
        });
        // No port is given, so the system picks a free one, and url() has to ask the server for
        // it.
        m_server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString &path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QByteArray m_reply;
    QTcpServer m_server;  // owns the accepted sockets
    std::vector<QTcpSocket *> m_sockets;
};

// Gives each test an online gateway, a scripted HTTP server and a service without an API client,
// all on the tenant database of the base class. The DAO is built in a member initialiser, which
// works because the base class and its db are constructed earlier.
class DbLocationPhotoCache : public testsupport::TenantDbTest {
protected:
    void SetUp() override {
        LocationPhotoCacheService::Limits limits;
        // Small enough that the 4096-byte and 8192-byte bodies used below exceed it, while the
        // short texts fit.
        limits.maxBytes = 1024;
        limits.connectTimeout = std::chrono::milliseconds(5000);
        limits.receiveTimeout = std::chrono::milliseconds(5000);
        service = std::make_shared<LocationPhotoCacheService>(dao, connectivity, nullptr, limits);
        // Taken once, for the account bound at this moment. fileFor keeps pointing there even if a
        // test binds another account later.
        folder = service->currentPhotosDirectory();
    }

    void seed(const QList<Location> &stores) { runTask(dao->upsertAll(stores)); }
    std::optional<QString> recorded(const QString &id) { return runTask(dao->getPhotoLocalPath(id)); }
    QString fileFor(const QString &name) const { return QDir(folder).filePath(name); }

    std::shared_ptr<LocationDao> dao = std::make_shared<LocationDao>(db);
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<LocationPhotoCacheService> service;
    testsupport::ScriptedHttpServer http;
    QString folder;
};

}  // namespace

TEST_F(DbLocationPhotoCache, OfflineTouchesNothing) {
    connectivity->setOnline(false);
    http.set("/1.png", {200, "PNGDATA"});
    seed({store("1", http.url("/1.png"))});
    runTask(service->syncLocationPhotos({store("1", http.url("/1.png"))}));
    // Being offline must stop the sync before it even creates the folder. The store was seeded, so
    // the missing path below is not due to a missing row.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(http.hits("/1.png"), 0);
    EXPECT_FALSE(recorded("1"));
}

// Signing out (or into another account) while a photo downloads: nothing of the old account is
// written afterwards, neither the file nor its path, and the remaining stores are not fetched.
TEST_F(DbLocationPhotoCache, AnAccountChangeDuringTheDownloadWritesNothing) {
    testsupport::ScriptedServer slow;
    // Holds the reply until release(), which gives the test a fixed point in mid-download at which
    // to change the account.
    slow.setHandler([&slow](const httplib::Request &, httplib::Response &res) {
        slow.holdUntilReleased();
        res.set_content("PNG-LATE", "image/png");
    });
    const QString first = QStringLiteral("http://127.0.0.1:%1/1.png").arg(slow.port());
    const QString second = QStringLiteral("http://127.0.0.1:%1/2.png").arg(slow.port());
    const QList<Location> stores{store("1", first), store("2", second)};
    seed(stores);

    // The task is kept instead of being run to its end, so the account can change while it is
    // suspended on the first request.
    QCoro::Task<> work = service->syncLocationPhotos(stores);
    ASSERT_TRUE(testsupport::waitUntil([&] { return slow.heldCount() == 1; }));
    runTask(db->unbindTenant());
    // A tenant is bound again by the time the reply arrives, so checking merely that some tenant
    // is bound would not notice the change. The sync still has to throw.
    runTask(db->bindToTenant(QStringLiteral("org_test")));
    slow.release();

    EXPECT_THROW(runTask(std::move(work)), TenantChangedError);
    EXPECT_FALSE(QFileInfo::exists(fileFor("1.png")));
    EXPECT_FALSE(recorded("1"));
    // One request in all: the second store was never asked for.
    EXPECT_EQ(slow.requestCount(), 1u);
}

TEST_F(DbLocationPhotoCache, DownloadsClearsAndGoesOnAfterAFailure) {
    http.set("/a.png", {200, "PNG-A"});
    http.set("/d.gif", {200, "GIF-D"});
    const QString oldB = fileFor("b.jpg");
    const QString oldC = fileFor("c.jpg");
    writePhotoFile(oldB, "OLD-B");
    writePhotoFile(oldC, "OLD-C");
    QList<Location> stores{store("a", http.url("/a.png")), store("b", QStringLiteral("   ")),
                           store("c", http.url("/missing.jpg")), store("d", http.url("/d.gif")),
                           store("e", std::nullopt)};
    // The earlier path is set before seeding, so the database row and the list handed to the sync
    // agree on it.
    stores[1].photoLocalPath = oldB;
    stores[2].photoLocalPath = oldC;
    seed(stores);

    runTask(service->syncLocationPhotos(stores));

    EXPECT_EQ(recorded("a"), fileFor("a.png"));
    EXPECT_EQ(readPhotoFile(fileFor("a.png")), "PNG-A");
    EXPECT_FALSE(recorded("b"));  // blank address: copy deleted, path cleared
    EXPECT_FALSE(QFileInfo::exists(oldB));
    EXPECT_EQ(recorded("c"), oldC);  // 404: earlier copy and path stay
    EXPECT_EQ(readPhotoFile(oldC), "OLD-C");
    EXPECT_EQ(recorded("d"), fileFor("d.gif"));  // the store after the failure still downloads
    EXPECT_FALSE(recorded("e"));

    // The photos are the owner's only, as the shop's database is: the files, the account's folder
    // (made so again, it existed before) and the folder of all accounts.
    const auto ownerFile = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    // Folders need the execute bit to be entered. The comparisons below are exact, so one extra
    // bit for the group or for others fails them.
    const auto ownerFolder = ownerFile | QFile::ExeOwner | QFile::ExeUser;
    EXPECT_EQ(QFile::permissions(fileFor("a.png")), ownerFile);
    EXPECT_EQ(QFile::permissions(fileFor("d.gif")), ownerFile);
    const QString accountFolder = QFileInfo(fileFor("a.png")).absolutePath();
    EXPECT_EQ(QFile::permissions(accountFolder), ownerFolder);
    EXPECT_EQ(QFile::permissions(QFileInfo(accountFolder).absolutePath()), ownerFolder);
}

TEST_F(DbLocationPhotoCache, RefusedInputKeepsTheEarlierCopy) {
    http.set("/empty.png", {200, ""});
    http.set("/big.png", {200, std::string(4096, 'x')});
    http.set("/ok.png", {200, "PNG"});
    struct Case {
        QString id;
        QString url;
    };
    // One refusal per row: an empty body with status 200, a body of 4096 bytes against the limit
    // of 1024, three schemes that are not fetched, and an id that would climb out of the folder
    // although its address is good.
    const Case cases[] = {
        {"s1", http.url("/empty.png")},
        {"s2", http.url("/big.png")},
        {"s3", QStringLiteral("file:///etc/hostname")},
        {"s4", QStringLiteral("qrc:/images/logo.png")},
        {"s5", QStringLiteral("data:image/png;base64,iVBORw0KGgo=")},
        {"../x", http.url("/ok.png")},
    };
    QList<Location> stores;
    for (const Case &c : cases) {
        Location l = store(c.id, c.url);
        // Named by position, old-0.png to old-5.png, and not by id, since "../x" would put the old
        // copy outside the folder.
        l.photoLocalPath = fileFor("old-" + QString::number(stores.size()) + ".png");
        writePhotoFile(*l.photoLocalPath, "OLD");
        stores.append(l);
    }
    seed(stores);

    runTask(service->syncLocationPhotos(stores));

    for (const Location &l : stores) {
        SCOPED_TRACE(l.id.toStdString());
        EXPECT_EQ(recorded(l.id), l.photoLocalPath);
        EXPECT_EQ(readPhotoFile(*l.photoLocalPath), "OLD");
    }
    EXPECT_EQ(http.hits("/ok.png"), 0);  // an unsafe id is refused before any download
    const QStringList inFolder = QDir(folder).entryList(QDir::Files);
    // Six cases, six old copies: a partial or temporary download left in the folder would raise
    // the count.
    EXPECT_EQ(inFolder.size(), static_cast<qsizetype>(std::size(cases)));  // only the old copies
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("../x.png")));
}

TEST_F(DbLocationPhotoCache, SilentPeerAndUndeclaredOversizeAreGivenUp) {
    // The receive limit is far beyond the task's deadline: only the connect time-out can end the
    // wait on a peer that never answers. Only downloads meant to fail meet the short limit.
    LocationPhotoCacheService::Limits limits;
    limits.maxBytes = 1024;
    limits.connectTimeout = std::chrono::milliseconds(200);
    limits.receiveTimeout = std::chrono::minutes(5);
    auto impatient = std::make_shared<LocationPhotoCacheService>(dao, connectivity, nullptr, limits);
    RawPeer silent;
    // The headers declare no length, so the 8192 bytes can only be found to exceed the limit of
    // 1024 while the body is being read.
    RawPeer streaming(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n") +
                      QByteArray(8192, 'x'));
    http.set("/ok.png", {200, "PNG"});
    QList<Location> stores{store("1", silent.url("/a.png")), store("2", streaming.url("/b.png")),
                           store("3", http.url("/ok.png"))};
    stores[0].photoLocalPath = fileFor("old-1.png");
    stores[1].photoLocalPath = fileFor("old-2.png");
    writePhotoFile(*stores[0].photoLocalPath, "OLD");
    writePhotoFile(*stores[1].photoLocalPath, "OLD");
    seed(stores);

    // Only the first two stores go through the short connect limit, and both must end with their
    // old path and without an exception.
    runTask(impatient->syncLocationPhotos(stores.mid(0, 2)));
    // The one that answers is fetched with the usual limits, so a slow machine does not lose it.
    runTask(service->syncLocationPhotos(stores.mid(2)));

    EXPECT_EQ(recorded("1"), stores[0].photoLocalPath);
    EXPECT_EQ(recorded("2"), stores[1].photoLocalPath);
    EXPECT_FALSE(QFileInfo::exists(fileFor("2.png")));
    EXPECT_EQ(readPhotoFile(*stores[1].photoLocalPath), "OLD");
    EXPECT_EQ(recorded("3"), fileFor("3.png"));
}

// A photo on the back office's own origin is asked for with the session's token (the server gives
// a shop's photos only to its signed-in users); a photo elsewhere never gets the token, and the
// size limit holds on both roads.
TEST_F(DbLocationPhotoCache, OnlyTheServersOwnPhotosCarryTheSessionToken) {
    auto secrets = std::make_shared<testsupport::InMemorySecureStore>();
    secrets->values.insert(QStringLiteral("access_token"), QStringLiteral("sesion-1"));
    HttpClientOptions options = defaultApiClientOptions();
    // The API base lies under /api and the photos under /media, so the token has to follow the
    // origin of the address and not the base path as a prefix.
    options.baseUrl = http.url("/api");
    auto api = std::make_shared<ApiClient>(std::make_shared<TokenStorage>(secrets), options);
    LocationPhotoCacheService::Limits limits;
    limits.maxBytes = 1024;
    auto withSession = std::make_shared<LocationPhotoCacheService>(dao, connectivity, api, limits);
    http.set("/media/locations/1.png", {200, "PNG-1", "image/png"});
    http.set("/otro/2.png", {200, "PNG-2", "image/png"});
    http.set("/media/locations/3.png", {200, std::string(4096, 'x'), "image/png"});
    // The same server under another host name is another origin.
    const QString foreign = QStringLiteral("http://localhost:%1/otro/2.png").arg(http.port());
    const QList<Location> stores{store("1", http.url("/media/locations/1.png")), store("2", foreign),
                                 store("3", http.url("/media/locations/3.png"))};
    seed(stores);

    runTask(withSession->syncLocationPhotos(stores));

    EXPECT_EQ(http.lastAuthorization("/media/locations/1.png"), "Bearer sesion-1");
    EXPECT_EQ(readPhotoFile(fileFor("1.png")), "PNG-1");
    // The hit count shows that the request was really made, so the empty authorization below means
    // it went without a token.
    EXPECT_EQ(http.hits("/otro/2.png"), 1);
    EXPECT_EQ(http.lastAuthorization("/otro/2.png"), "");
    EXPECT_EQ(readPhotoFile(fileFor("2.png")), "PNG-2");
    EXPECT_EQ(http.hits("/media/locations/3.png"), 1);
    EXPECT_FALSE(recorded("3")) << "a photo over the size limit is refused through the session too";
    EXPECT_FALSE(QFileInfo::exists(fileFor("3.png")));
}

// The extension is part of the file name, so moving from p.png to p.jpg writes 7.jpg beside 7.png.
// The row then points to the new file, and the old one stays on disk with no path leading to it.
TEST_F(DbLocationPhotoCache, AChangedExtensionLeavesTheOldFileBehind) {
    http.set("/p.png", {200, "PNG"});
    http.set("/p.jpg", {200, "JPG"});
    seed({store("7", http.url("/p.png"))});
    runTask(service->syncLocationPhotos({store("7", http.url("/p.png"))}));
    runTask(service->syncLocationPhotos({store("7", http.url("/p.jpg"))}));
    EXPECT_EQ(recorded("7"), fileFor("7.jpg"));
    EXPECT_EQ(readPhotoFile(fileFor("7.jpg")), "JPG");
    EXPECT_EQ(readPhotoFile(fileFor("7.png")), "PNG");
}

TEST_F(DbLocationPhotoCache, ClearingDeletesOnlyRegularFilesInsideTheFolder) {
    const QString outside = tenant.env().file("documentos/importante.png");
    writePhotoFile(outside, "KEEP");
    // A directory with the name of a photo: it lies inside the folder but is not a regular file,
    // so it must survive.
    QDir().mkpath(fileFor("carpeta.png"));
    seed({store("1", std::nullopt), store("2", std::nullopt), store("3", std::nullopt)});
    runTask(dao->setPhotoLocalPath("1", outside));
    runTask(dao->setPhotoLocalPath("2", fileFor("carpeta.png")));
    // Begins with the folder's own path and then leaves it through "..", so comparing prefixes
    // without resolving the path would take it for a file inside.
    runTask(dao->setPhotoLocalPath("3", fileFor("../location_photos/../documentos/importante.png")));

    // The stores passed in carry no local path, so the paths at stake are the ones recorded in the
    // database just above. A missing address and an empty one both ask for clearing.
    runTask(service->syncLocationPhotos({store("1", std::nullopt), store("2", ""), store("3", std::nullopt)}));

    EXPECT_EQ(readPhotoFile(outside), "KEEP");
    EXPECT_TRUE(QFileInfo(fileFor("carpeta.png")).isDir());
    // The recorded path is cleared even where the file or directory it named was left alone.
    for (const char *id : {"1", "2", "3"}) EXPECT_FALSE(recorded(id)) << id;
}

// Stores of two organisations may share an id: each account keeps its own copy of the photo.
TEST_F(DbLocationPhotoCache, TwoAccountsWithTheSameStoreIdKeepTheirOwnPhotos) {
    http.set("/a.png", {200, "PNG-A"});
    http.set("/b.png", {200, "PNG-B"});
    seed({store("1", http.url("/a.png"))});
    runTask(service->syncLocationPhotos({store("1", http.url("/a.png"))}));
    const std::optional<QString> first = recorded("1");
    ASSERT_TRUE(first);

    // From here on the recorded paths are compared instead of fileFor, whose folder still belongs
    // to the first account.
    runTask(db->bindToTenant(QStringLiteral("org_otra")));
    seed({store("1", http.url("/b.png"))});
    runTask(service->syncLocationPhotos({store("1", http.url("/b.png"))}));
    const std::optional<QString> second = recorded("1");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // The first account's file is read after the second sync, which shows that the same id "1" did
    // not overwrite it.
    EXPECT_EQ(readPhotoFile(*first), "PNG-A");
    EXPECT_EQ(readPhotoFile(*second), "PNG-B");
}
