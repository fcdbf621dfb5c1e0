// Receipt printing: building the bytes of a long sale, rasterising the tallest photo a receipt
// takes, bringing a camera-sized store photo down to the print line, and sending a large receipt
// to a network printer on loopback.
#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/daos/location_dao.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/pc_escpos_prefs.h"
#include "services/printing/pc_receipt_transport.h"
#include "services/printing/receipt_image.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// A picture with smooth tones and edges, as a photo has, so that dithering does real work.
QImage photoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int v = static_cast<int>(127.5 + 127.5 * std::sin(x * 0.013) * std::cos(y * 0.007));
            line[x] = qRgb(v, (v + x) & 0xFF, (v + y) & 0xFF);
        }
    }
    return image;
}

QByteArray encoded(const QImage &image, const char *format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return out;
}

}  // namespace

// A sale of 200 lines with the bundled logo and no store photo.
static void BM_ReceiptBuild200Lines(benchmark::State &state) {
    benchsupport::ensureApp();
    QTemporaryDir dir;
    auto dao = std::make_shared<LocationDao>(std::make_shared<AppDatabase>(dir.path()));
    BluetoothPrinterService service(dao, std::make_shared<PcReceiptTransport>());
    Sale sale;
    sale.folio = QStringLiteral("PROVISIONAL-ABC123");
    sale.createdAt = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 200; ++i) {
        SaleLine line;
        line.productName = QStringLiteral("Producto de prueba número %1 con nombre largo").arg(i);
        line.quantity = 1 + i % 7;
        line.subtotal = 12.5 * line.quantity;
        sale.lines << line;
        sale.total += line.subtotal;
    }
    SaleOrderPayment payment;
    payment.amount = sale.total;
    payment.paymentMethodName = QStringLiteral("Efectivo");
    sale.payments << payment;
    qint64 size = 0;
    for (auto _ : state) size = benchsupport::wait(service.buildReceiptBytes(sale, {})).size();
    state.counters["receipt_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ReceiptBuild200Lines)->Unit(benchmark::kMillisecond);

// The tallest photo a receipt takes: 576 × 8192 dots, 589,824 bytes of raster.
static void BM_Raster576x8192(benchmark::State &state) {
    benchsupport::ensureApp();
    const QByteArray png = encoded(photoLike(576, 8192), "PNG", 80);
    qint64 size = 0;
    for (auto _ : state) size = escposRasterFromImage(png).size() - 8;
    state.counters["raster_data_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Raster576x8192)->Unit(benchmark::kMillisecond);

// A 4000 × 3000 store photo (JPEG as a camera gives it, or PNG) decoded, scaled and rasterised.
static void BM_Photo4000x3000(benchmark::State &state) {
    benchsupport::ensureApp();
    const bool jpeg = state.range(0) == 0;
    const QByteArray photo = encoded(photoLike(4000, 3000), jpeg ? "JPEG" : "PNG", jpeg ? 85 : 80);
    qint64 size = 0;
    for (auto _ : state) {
        const auto scaled = benchsupport::wait(receiptPngScaledForThermal(photo));
        if (!scaled) {
            state.SkipWithError("the photo gave nothing");
            return;
        }
        size = escposRasterFromImage(*scaled).size();
    }
    state.SetLabel(jpeg ? "JPEG" : "PNG");
    state.counters["photo_bytes"] = static_cast<double>(photo.size());
    state.counters["raster_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Photo4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The tallest image a receipt may carry: a 1000 × 100000 PNG, too large to decode whole, read row by row.
static void BM_PhotoTallPngRowByRow(benchmark::State &state) {
    benchsupport::ensureApp();
    QImage tall(1000, 100'000, QImage::Format_Grayscale8);
    for (int y = 0; y < tall.height(); ++y) std::memset(tall.scanLine(y), (y / 500) % 2 ? 0 : 255, 1000);
    const QByteArray png = encoded(tall, "PNG", 80);
    tall = QImage();
    qint64 size = 0;
    for (auto _ : state) {
        const auto scaled = benchsupport::wait(receiptPngScaledForThermal(png));
        size = scaled ? scaled->size() : 0;
    }
    state.counters["png_bytes"] = static_cast<double>(png.size());
    state.counters["scaled_png_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PhotoTallPngRowByRow)->Unit(benchmark::kMillisecond)->Iterations(3);

// 600 KB to a network printer on loopback: connect, write everything, close.
static void BM_LoopbackSend600KB(benchmark::State &state) {
    benchsupport::ensureApp();
    QTemporaryDir home;
    if (QCoreApplication::organizationName().isEmpty()) QCoreApplication::setOrganizationName(QStringLiteral("LirvaneBench"));
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    QTcpServer printer;
    printer.listen(QHostAddress::LocalHost, 0);
    qint64 received = 0;
    QObject::connect(&printer, &QTcpServer::newConnection, &printer, [&] {
        while (QTcpSocket *socket = printer.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] { received += socket->readAll().size(); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    benchsupport::wait(PcEscposPrefs::saveTcp(QStringLiteral("127.0.0.1"), printer.serverPort()));
    PcReceiptTransport transport;
    const QByteArray bytes(600 * 1024, '\x55');
    for (auto _ : state) benchsupport::wait(transport.send(bytes));
    state.counters["bytes"] = static_cast<double>(bytes.size());
    QStandardPaths::setTestModeEnabled(false);
}
BENCHMARK(BM_LoopbackSend600KB)->Unit(benchmark::kMillisecond);
