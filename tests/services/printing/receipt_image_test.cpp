/*
 * Checks two conversions of receipt pictures by building an image in memory, encoding it,
 * converting it and reading the result back. receiptPngScaledForThermal yields a PNG at most 576
 * wide and 8192 high, and gives nothing for bytes it cannot read. escposRasterFromImage draws a
 * picture 576 dots wide as one raster command, which parse() splits into size and bits, and throws
 * ReceiptImageError for input it refuses. Most pictures are black above and white below, so
 * orientation and polarity can be read from a few rows. A very tall PNG is written with libpng row
 * by row, to exercise input that is too large to decode whole.
 */
#include "services/printing/receipt_image.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <vector>

using testsupport::runTask;

namespace {

QByteArray encoded(const QImage &image, const char *format) {
    QByteArray out;
    // The buffer writes straight into out, so the encoded file is there once save() returns.
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// The format is recognised from the bytes themselves. Unreadable bytes leave a null image, whose
// size matches no expected one.
QImage decoded(const QByteArray &bytes) {
    QImage image;
    image.loadFromData(bytes);
    return image;
}

// Black on the top half, white below.
QImage halves(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The temporary painter ends with this statement, so the drawing is finished before the image
    // is returned. The division drops the remainder: 3 rows give one black row, and a single row
    // stays white.
    QPainter(&image).fillRect(0, 0, width, height / 2, Qt::black);
    return image;
}

// libpng hands back the pointer registered with png_set_write_fn, here the byte array that
// collects the file.
void appendToBuffer(png_structp png, png_bytep data, size_t length) {
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

void writeRows(png_structp png, png_uint_32 height, const png_byte *black, const png_byte *white) {
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, y < height / 2 ? black : white);
}

// Writes a one-bit grey PNG; libpng jumps back here on failure, so only plain values live here.
bool writeTallPng(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, const png_byte *black,
                  const png_byte *white) {
    // The function owns nothing. After an error it returns false, and the caller, which holds the
    // buffers and the libpng structs, does the freeing.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    writeRows(png, height, black, white);
    png_write_end(png, info);
    return true;
}

// A PNG too large to build as a QImage, written row by row: black on the top half.
QByteArray tallPng(png_uint_32 width, png_uint_32 height) {
    QByteArray out;
    // One bit per pixel, rounded up to whole bytes: 1000 pixels take 125. In a grey PNG 0 is black
    // and 1 is white.
    std::vector<png_byte> black((width + 7) / 8, 0x00), white((width + 7) / 8, 0xFF);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendToBuffer, nullptr);
    const bool ok = writeTallPng(png, info, width, height, black.data(), white.data());
    // Runs after success and failure alike, because the error jump ends inside writeTallPng and
    // not in this function.
    png_destroy_write_struct(&png, &info);
    return ok ? out : QByteArray();
}

// Keeps its zeros when the bytes do not start with the expected header, so the size checks fail
// instead of reading past the end.
struct Raster {
    int widthBytes = 0;
    int rows = 0;
    QByteArray bits;
};

Raster parse(const QByteArray &bytes) {
    Raster r;
    // The length 4 is spelled out because the header ends in a zero byte, which would otherwise
    // end the string early.
    if (bytes.size() < 8 || !bytes.startsWith(QByteArray("\x1d\x76\x30\x00", 4))) return r;
    // Without the unsigned cast, bytes from 0x80 up could turn negative. 432 rows arrive as 0xB0
    // 0x01, that is 176 + 256.
    const auto byte = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
    r.widthBytes = byte(4) | byte(5) << 8;
    r.rows = byte(6) | byte(7) << 8;
    // Takes everything after the eight header bytes, so data following the image would show up as
    // a wrong size.
    r.bits = bytes.mid(8);
    return r;
}

}  // namespace

TEST(ReceiptPhotoScaling, WiderPhotosComeDownToTheLineNarrowerOnesStay) {
    struct Case {
        QSize source;
        const char *format;
        QSize scaled;
    } cases[] = {
        {{1152, 300}, "PNG", {576, 150}},
        {{400, 300}, "JPEG", {400, 300}},
        {{576, 1000}, "PNG", {576, 1000}},
        {{577, 1}, "PNG", {576, 1}},
        {{5760, 3}, "PNG", {576, 1}},          // kept at one row at least
        {{1000, 20000}, "PNG", {576, 8192}},  // and at 8192 at most
    };
    for (const Case &c : cases) {
        // The result is a PNG whatever came in, including the JPEG that is narrow enough to keep
        // its size.
        const auto png = runTask(receiptPngScaledForThermal(encoded(halves(c.source.width(), c.source.height()), c.format)));
        ASSERT_TRUE(png) << c.source.width() << "x" << c.source.height();
        EXPECT_TRUE(png->startsWith("\x89PNG"));
        EXPECT_EQ(decoded(*png).size(), c.scaled) << c.source.width() << "x" << c.source.height();
    }
}

TEST(ReceiptPhotoScaling, BytesThatAreNoPictureGiveNothing) {
    // The last input is a real PNG cut at 40 bytes: signature and header chunk take 33, so its
    // size can be read but its pixels cannot. A readable size alone must not count as a picture.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("hola"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
                                    encoded(halves(10, 10), "PNG").left(40)})
        EXPECT_FALSE(runTask(receiptPngScaledForThermal(bytes)));
}

TEST(ReceiptPhotoScaling, APhotoTooLargeToDecodeWholeIsReadRowByRow) {
    const QByteArray bytes = tallPng(1000, 100'000);
    ASSERT_FALSE(bytes.isEmpty());
    {
        // A whole decode of 1000 × 100000 needs about 400 MB, past the reader's limit.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAllocationLimit(receipt_image::kDecodeLimitMb);
        // Proves the premise: if this picture could be decoded whole, the test would not reach the
        // row-by-row reading.
        EXPECT_TRUE(reader.read().isNull());
    }
    const auto png = runTask(receiptPngScaledForThermal(bytes), std::chrono::seconds(60));
    ASSERT_TRUE(png);
    const QImage image = decoded(*png).convertToFormat(QImage::Format_Grayscale8);
    // In proportion the height would be 100,000 × 576 / 1000 = 57,600, so the cap of 8192 applies
    // and the picture is squeezed.
    ASSERT_EQ(image.size(), QSize(576, 8192));
    // The border between black and white falls at row 4096. The samples stay about a hundred rows
    // away from it, where scaling may blend the two.
    for (int y : {0, 2000, 4000}) EXPECT_LT(image.pixelColor(300, y).value(), 20) << y;
    for (int y : {4200, 6000, 8191}) EXPECT_GT(image.pixelColor(300, y).value(), 235) << y;
}

TEST(ReceiptRaster, OneRasterImageFiveHundredSeventySixDotsWide) {
    // Black stays black, white and transparent print nothing.
    QImage picture(576, 4, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 576, 1, Qt::black);
    painter.fillRect(0, 1, 288, 1, Qt::black);
    painter.fillRect(0, 2, 576, 1, Qt::white);
    // The painter must let go of the picture before it is encoded.
    painter.end();
    const QByteArray bytes = escposRasterFromImage(encoded(picture, "PNG"));
    const Raster raster = parse(bytes);
    ASSERT_EQ(raster.widthBytes, 72);
    ASSERT_EQ(raster.rows, 4);
    ASSERT_EQ(raster.bits.size(), 72 * 4);
    EXPECT_EQ(raster.bits.mid(0, 72), QByteArray(72, '\xff'));
    // 288 black dots fill 36 bytes with ones, and the white half gives 36 zero bytes.
    EXPECT_EQ(raster.bits.mid(72, 72), QByteArray(36, '\xff') + QByteArray(36, '\0'));
    // Covers the white row and the untouched one. Qt::transparent has black colour values, so
    // ignoring the alpha would print that last row solid.
    EXPECT_EQ(raster.bits.mid(144, 144), QByteArray(144, '\0'));
}

TEST(ReceiptRaster, NarrowAndWidePicturesAreDrawnAtTheLineWidth) {
    // Unlike the photo scaling, this also enlarges: 400 × 300 grows by 1.44 to 432 rows, and 288 ×
    // 100 doubles to 200.
    const std::pair<QSize, int> cases[] = {{{288, 100}, 200}, {{400, 300}, 432}, {{1152, 300}, 150}, {{576, 8192}, 8192}};
    for (const auto &[size, rows] : cases) {
        const Raster raster = parse(escposRasterFromImage(encoded(halves(size.width(), size.height()), "PNG")));
        EXPECT_EQ(raster.widthBytes, 72);
        EXPECT_EQ(raster.rows, rows) << size.width() << "x" << size.height();
        EXPECT_EQ(raster.bits.size(), 72 * rows);
        // A set bit is a printed dot and the rows run from the top, so the first row is all ones
        // and the last all zeros.
        EXPECT_EQ(raster.bits.mid(0, 72), QByteArray(72, '\xff'));
        EXPECT_EQ(raster.bits.right(72), QByteArray(72, '\0'));
    }
}

TEST(ReceiptRaster, PicturesItCannotUseAreRefused) {
    EXPECT_THROW(escposRasterFromImage("no es una imagen"), ReceiptImageError);
    EXPECT_THROW(escposRasterFromImage(QByteArray()), ReceiptImageError);
    // 10 × 2000 drawn 576 wide would be 115,200 rows: more than the command's two height bytes hold.
    EXPECT_THROW(escposRasterFromImage(encoded(halves(10, 2000), "PNG")), ReceiptImageError);
}
