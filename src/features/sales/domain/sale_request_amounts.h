#pragma once
// Whether a sale request holds only amounts the back office takes, checked before it is stored
// and queued: a request the server must refuse would sit failed in the queue for ever.
#include "features/sales/domain/sale_request.h"

// Throws money::AmountOutOfRange when a price, discount, payment, line (quantity × price) or the
// total is not finite or beyond money::kMaxRequestAmount.
void requireSendableAmounts(const CreateSaleRequest &request);
