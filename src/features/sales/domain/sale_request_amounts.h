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

// Throws SaleQuantityOutOfRange for a line quantity out of bounds, and money::AmountOutOfRange when a price, discount, payment, line (quantity × price) or the
// total is not finite or beyond money::kMaxRequestAmount.
void requireSendableAmounts(const CreateSaleRequest &request);
