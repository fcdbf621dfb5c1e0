#pragma once
// Pictures on receipts: a store photo brought down to the printer's width, and any picture turned
// into one ESC/POS raster image (GS v 0) for a print line of 576 dots.
#include <QByteArray>
#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

namespace receipt_image {

inline constexpr int kPrintWidthDots = 576;
// Rows a scaled-down photo keeps at most.
inline constexpr int kMaxPhotoRows = 8192;
// What the image reader may allocate for one decoded picture, in megabytes.
inline constexpr int kDecodeLimitMb = 64;

}  // namespace receipt_image

// A picture the raster generator could not use.
class ReceiptImageError : public std::runtime_error {
public:
    explicit ReceiptImageError(const char *what) : std::runtime_error(what) {}
};

// PNG bytes of the picture in `imageBytes` (first frame) at most 576 dots wide: a wider picture is
// drawn into 576 × (height scaled alike, rounded, kept within 1..8192); a narrower one is passed on
// at its own size. Nothing when the bytes are not a picture or anything fails on the way.
// Decoding stays within the reader's allocation limit; a PNG too large to decode whole is read
// row by row into the small picture instead (see scaleLargePng in the source).
QCoro::Task<std::optional<QByteArray>> receiptPngScaledForThermal(QByteArray imageBytes);

// One GS v 0 raster image of the picture scaled to 576 dots wide (aspect ratio kept), on a white
// background, dithered to black and white. Throws ReceiptImageError for bytes that are not a
// picture and for a picture whose height at that width would not fit the command (65,535 rows).
QByteArray escposRasterFromImage(const QByteArray &imageBytes);
