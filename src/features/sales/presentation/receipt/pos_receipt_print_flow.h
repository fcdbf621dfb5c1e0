#pragma once
#include "features/sales/domain/sale.h"
#include "services/printing/receipt_print_meta.h"
#include "shared/widgets/bottom_sheet.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

// Prints the receipt of a recorded sale on the cashier's request (after-sale dialog, sale detail).
// Checks that a printer is configured (otherwise offers to configure one and prints nothing),
// takes the business name and address from the grouped settings (a failure there only leaves them
// out), prints through the receipt service and ends in a message for each outcome; a failed print
// offers one retry. Completes when the flow is over. Only a failure of the availability check
// reaches the caller. Nothing is shown once the screen of `context` has gone.
QCoro::Task<> tryPrintPosReceiptAfterSale(QWidget *context, Sale sale);

// The print error with "Reintentar": a plain message bar that waits behind the bar shown now and
// stays until used or closed. The retry prints `sale` with the same `meta` once more.
void showPrintErrorSnack(QWidget *context, Sale sale, ReceiptPrintMeta meta, QString message);

// Whether the screen of `context` is still there: the widget lives, its page is the router's
// current one, and no sheet or dialog holding it has closed.
bool posReceiptContextShown(const QWidget *context);

// "¿Imprimir comprobante?": offered when no printer is configured. Answers "config" or "skip";
// nothing when dismissed.
class PrintReceiptOfferSheet : public BottomSheetOf<QString> {
    Q_OBJECT
public:
    static inline const QString kConfigure = QStringLiteral("config");
    static inline const QString kSkip = QStringLiteral("skip");

    explicit PrintReceiptOfferSheet(QWidget *host);
};
