#include "services/printing/receipt_image.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using receipt_image::kDecodeLimitMb;
using receipt_image::kMaxPhotoRows;
using receipt_image::kPrintWidthDots;

constexpr qint64 kDecodeLimitBytes = qint64(kDecodeLimitMb) * 1024 * 1024;
// Working buffers of the row-by-row path: one strip of full-width rows and one band of narrowed
// rows, each at most this size.
constexpr qint64 kStreamBufferBytes = 8 * 1024 * 1024;

// Height of a picture drawn `width` dots wide, halves away from zero.
qint64 scaledHeight(qint64 width, qint64 height, int targetWidth) {
    return static_cast<qint64>(std::llround(static_cast<double>(height) * targetWidth / static_cast<double>(width)));
}

std::optional<QByteArray> encodePng(const QImage &image) {
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, "png");
    // The PNG only carries the picture to the raster step: light compression is enough.
    writer.setQuality(80);
    if (!writer.write(image) || out.isEmpty()) return std::nullopt;
    return out;
}

// ---- Row-by-row PNG reading -------------------------------------------------------------------
// libpng reports errors by jumping back to the last setjmp. The functions that call it directly
// hold only trivially destructible locals, and no C++ frame lies between them and libpng.

struct PngSource {
    const unsigned char *data = nullptr;
    size_t size = 0;
    size_t offset = 0;
};

void readFromMemory(png_structp png, png_bytep out, size_t length) {
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    if (source->size - source->offset < length) png_error(png, "datos truncados");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

void ignoreWarning(png_structp, png_const_charp) {}
// Jumps back to the caller's setjmp without printing anything.
[[noreturn]] void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int interlace = 0;
    size_t rowBytes = 0;
};

// Reads the header and asks libpng for 8-bit RGBA rows whatever the file holds.
bool readPngHeader(png_structp png, png_infop info, PngHeader *header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->interlace = png_get_interlace_type(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    return true;
}

// Narrows full-width rows to the target width in strips, gathers them into bands, and scales each
// band to its share of the target rows. Memory: the target picture plus two bounded buffers.
class BandScaler {
public:
    BandScaler(int width, int height, int targetWidth, int targetHeight)
        : m_width(width), m_height(height), m_targetWidth(targetWidth), m_targetHeight(targetHeight) {
        m_target = QImage(targetWidth, targetHeight, QImage::Format_ARGB32_Premultiplied);
        const qint64 stripRows = std::max<qint64>(1, kStreamBufferBytes / (qint64(width) * 4));
        m_strip = QImage(width, static_cast<int>(std::min<qint64>(stripRows, height)), QImage::Format_RGBA8888);
        const qint64 rowsPerOutput = (qint64(height) + targetHeight - 1) / targetHeight;
        m_outputsPerBand = static_cast<int>(std::clamp<qint64>(
            kStreamBufferBytes / (qint64(targetWidth) * 4 * (rowsPerOutput + 1)), 1, targetHeight));
        m_band = QImage(targetWidth, static_cast<int>(qint64(m_outputsPerBand) * (rowsPerOutput + 1)),
                        QImage::Format_ARGB32_Premultiplied);
        m_ok = !m_target.isNull() && !m_strip.isNull() && !m_band.isNull() && qint64(width) * 4 <= m_strip.bytesPerLine();
        startBand(0);
    }

    bool ok() const { return m_ok; }
    qint64 rowsRead() const { return m_sourceRow; }
    unsigned char *nextRow() { return m_strip.scanLine(m_stripFill); }

    void rowDone() noexcept {
        ++m_stripFill;
        ++m_sourceRow;
        if (m_stripFill == m_strip.height() || m_sourceRow == m_bandEnd) flushStrip();
        if (m_sourceRow == m_bandEnd && m_outputStart < m_targetHeight) flushBand();
    }

    QImage result() const { return m_ok && m_outputStart >= m_targetHeight ? m_target : QImage(); }

private:
    // The first source row that belongs to target row `row`.
    qint64 sourceRowFor(int row) const { return qint64(row) * m_height / m_targetHeight; }

    void startBand(int outputStart) {
        m_outputStart = outputStart;
        m_outputEnd = std::min(m_targetHeight, outputStart + m_outputsPerBand);
        m_bandEnd = m_outputEnd >= m_targetHeight ? m_height : sourceRowFor(m_outputEnd);
        m_bandFill = 0;
    }

    void flushStrip() {
        if (!m_ok || m_stripFill == 0) return;
        const QImage rows(m_strip.constBits(), m_width, m_stripFill, m_strip.bytesPerLine(), m_strip.format());
        const QImage narrow = rows.scaled(m_targetWidth, m_stripFill, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (narrow.isNull() || m_bandFill + m_stripFill > m_band.height()) {
            m_ok = false;
            return;
        }
        for (int y = 0; y < m_stripFill; ++y)
            std::memcpy(m_band.scanLine(m_bandFill + y), narrow.constScanLine(y), size_t(m_targetWidth) * 4);
        m_bandFill += m_stripFill;
        m_stripFill = 0;
    }

    void flushBand() {
        if (!m_ok) return;
        const int rows = m_outputEnd - m_outputStart;
        const QImage band(m_band.constBits(), m_targetWidth, m_bandFill, m_band.bytesPerLine(), m_band.format());
        const QImage scaled = band.scaled(m_targetWidth, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (scaled.isNull()) {
            m_ok = false;
            return;
        }
        for (int y = 0; y < rows; ++y)
            std::memcpy(m_target.scanLine(m_outputStart + y), scaled.constScanLine(y), size_t(m_targetWidth) * 4);
        startBand(m_outputEnd);
    }

    int m_width, m_height, m_targetWidth, m_targetHeight;
    QImage m_target, m_strip, m_band;
    int m_outputsPerBand = 1;
    int m_stripFill = 0;
    int m_bandFill = 0;
    qint64 m_sourceRow = 0;
    int m_outputStart = 0, m_outputEnd = 0;
    qint64 m_bandEnd = 0;
    bool m_ok = true;
};

// The row count lives in the scaler, so nothing here changes between setjmp and a jump back.
bool readPngRows(png_structp png, png_infop info, BandScaler *scaler, png_uint_32 height) {
    if (setjmp(png_jmpbuf(png))) return false;
    while (scaler->rowsRead() < qint64(height)) {
        if (!scaler->ok()) return false;
        png_read_row(png, scaler->nextRow(), nullptr);
        scaler->rowDone();
    }
    png_read_end(png, info);
    return true;
}

// A PNG too large to decode whole, read one row at a time and scaled into targetWidth ×
// targetHeight. Interlaced files need the whole picture at once and are refused.
QImage scaleLargePng(const QByteArray &bytes, int targetWidth, int targetHeight) {
    PngSource source{reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, ignoreWarning);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    png_set_read_fn(png, &source, readFromMemory);
    QImage result;
    PngHeader header;
    if (readPngHeader(png, info, &header) && header.interlace == PNG_INTERLACE_NONE && header.width > 0 &&
        header.height > 0 && header.width <= 1'000'000 && header.rowBytes == size_t(header.width) * 4) {
        BandScaler scaler(int(header.width), int(header.height), targetWidth, targetHeight);
        if (scaler.ok() && readPngRows(png, info, &scaler, header.height)) result = scaler.result();
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

bool isPng(const QByteArray &bytes) { return bytes.startsWith(QByteArray::fromRawData("\x89PNG\r\n\x1a\n", 8)); }

// The first frame, within the allocation limit; a picture wider than the print line is drawn 576
// dots wide and 1..8192 rows high. A null picture on any failure.
QImage decodeForThermal(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kDecodeLimitMb);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() < 1 || size.height() < 1)) return {};
    if (size.isValid() && size.width() > kPrintWidthDots) {
        const int rows = static_cast<int>(
            std::clamp<qint64>(scaledHeight(size.width(), size.height(), kPrintWidthDots), 1, kMaxPhotoRows));
        if (qint64(size.width()) * size.height() * 4 > kDecodeLimitBytes && isPng(bytes))
            return scaleLargePng(bytes, kPrintWidthDots, rows);
        reader.setScaledSize(QSize(kPrintWidthDots, rows));
    }
    QImage image = reader.read();
    if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
    if (image.width() > kPrintWidthDots) {
        const int rows = static_cast<int>(
            std::clamp<qint64>(scaledHeight(image.width(), image.height(), kPrintWidthDots), 1, kMaxPhotoRows));
        image = image.scaled(kPrintWidthDots, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

}  // namespace

QCoro::Task<std::optional<QByteArray>> receiptPngScaledForThermal(QByteArray imageBytes) {
    try {
        const QImage image = decodeForThermal(imageBytes);
        if (image.isNull()) co_return std::nullopt;
        co_return encodePng(image);
    } catch (...) {
        co_return std::nullopt;
    }
}

QByteArray escposRasterFromImage(const QByteArray &imageBytes) {
    QBuffer buffer;
    buffer.setData(imageBytes);
    if (!buffer.open(QIODevice::ReadOnly)) throw ReceiptImageError("imagen no legible");
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kDecodeLimitMb);
    const QImage source = reader.read();
    if (source.isNull() || source.width() < 1 || source.height() < 1) throw ReceiptImageError("imagen no legible");

    const qint64 rows = std::max<qint64>(1, scaledHeight(source.width(), source.height(), kPrintWidthDots));
    if (rows > 0xFFFF) throw ReceiptImageError("imagen demasiado alta para la impresora");
    const int width = kPrintWidthDots;
    const int height = static_cast<int>(rows);

    QImage picture = source.width() == width && source.height() == height
                         ? source
                         : source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.isNull()) throw ReceiptImageError("sin memoria para la imagen");
    if (picture.hasAlphaChannel()) {
        // Transparent parts print as the paper: white.
        QImage canvas(width, height, QImage::Format_RGB32);
        if (canvas.isNull()) throw ReceiptImageError("sin memoria para la imagen");
        canvas.fill(Qt::white);
        QPainter(&canvas).drawImage(0, 0, picture);
        picture = canvas;
    }
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull()) throw ReceiptImageError("sin memoria para la imagen");

    const int widthBytes = width / 8;
    QByteArray out;
    out.reserve(8 + qsizetype(widthBytes) * height);
    const char header[] = {29, 118, 48, 0, char(widthBytes & 0xFF), char(widthBytes >> 8), char(height & 0xFF),
                           char((height >> 8) & 0xFF)};
    out.append(header, sizeof header);
    out.resize(8 + qsizetype(widthBytes) * height, '\0');
    auto *bits = reinterpret_cast<unsigned char *>(out.data() + 8);

    // Floyd–Steinberg error diffusion: photos keep their tones, flat black and white stay exact.
    // Errors are kept in sixteenths, with one spare cell at each end of the rows.
    std::vector<int> errorsA(size_t(width) + 2, 0), errorsB(size_t(width) + 2, 0);
    int *current = errorsA.data() + 1;
    int *next = errorsB.data() + 1;
    for (int y = 0; y < height; ++y) {
        const uchar *line = grey.constScanLine(y);
        std::fill(next - 1, next + width + 1, 0);
        unsigned char *rowBits = bits + qsizetype(y) * widthBytes;
        for (int x = 0; x < width; ++x) {
            const int value = line[x] + current[x] / 16;
            const bool black = value < 128;
            const int error = black ? value : value - 255;
            if (black) rowBits[x >> 3] |= static_cast<unsigned char>(0x80u >> (x & 7));
            current[x + 1] += error * 7;
            next[x - 1] += error * 3;
            next[x] += error * 5;
            next[x + 1] += error;
        }
        std::swap(current, next);
    }
    return out;
}
