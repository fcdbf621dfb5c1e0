#pragma once
// Whether a sale request holds only amounts the back office takes, checked before it is stored
// and queued: a request the server must refuse would sit failed in the queue for ever.
#include "features/sales/domain/sale_request.h"

#include <stdexcept>

// The most units one line of a sale may hold: what the point of sale takes, well inside what the
// back office accepts.
inline constexpr qint64 kMaxSaleLineQuantity = 999999;

// A line quantity below 1 or above kMaxSaleLineQuantity; its text says so in Spanish.
class SaleQuantityOutOfRange : public std::invalid_argument {
public:
    SaleQuantityOutOfRange();
};

// The most characters (as the back office counts them: code points) a sale's notes may hold.
inline constexpr qsizetype kMaxSaleNotesChars = 2000;

// Anything else in a sale the back office refuses for good (notes too long, a price or discount
// below zero, a discount above what it is taken from); its text says what, in Spanish.
class SaleRequestRefused : public std::invalid_argument {
public:
    explicit SaleRequestRefused(const QString &why);
};

// Throws SaleQuantityOutOfRange for a line quantity out of bounds, and money::AmountOutOfRange when a price, discount, payment, line (quantity × price) or the
// total is not finite or beyond money::kMaxRequestAmount, and SaleRequestRefused for the rest the
// back office refuses: notes over kMaxSaleNotesChars, a negative price or discount, a line's
// discount above the line or the sale's above its lines.
void requireSendableAmounts(const CreateSaleRequest &request);
