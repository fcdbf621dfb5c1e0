#pragma once
// The tall sheets of the sales records: the sale detail and the sale-return detail, each in a
// panel that rises to 92 % of the window and can be dragged between 50 % and 97 % by its handle.
// Pages opened from a sheet (recording a return, the sale's returns) show above it; the sheet
// hides meanwhile and shows again when they close, unless the app went elsewhere.
#include "shared/widgets/bottom_sheet.h"

#include <QCoro/QCoroTask>
#include <QString>

class AuthBloc;
class QWidget;
class Router;

class SaleDetailSheet : public BottomSheetOf<bool> {
    Q_OBJECT
public:
    static constexpr double kInitialFraction = 0.92;
    static constexpr double kMinFraction = 0.5;
    static constexpr double kMaxFraction = 0.97;
    static constexpr int kMaxWidth = 820;

    // `content` becomes the panel's page.
    SaleDetailSheet(QWidget *host, QWidget *content);

    QWidget *content() const { return m_content; }
    double heightFraction() const { return m_fraction; }
    // Kept between the two bounds.
    void setHeightFraction(double fraction);

    // Opens `location` on top with the router of the host; the sheet hides until it closes.
    QCoro::Task<> pushAbove(Router *router, QString location);

protected:
    void placePanel() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Tab and Shift+Tab go round the sheet's own controls: the page behind the shade, which a
    // person cannot see, takes no focus while the sheet is open.
    bool focusNextPrevChild(bool next) override;

private:
    QWidget *m_content;
    QWidget *m_handle = nullptr;
    double m_fraction = kInitialFraction;
    int m_dragStartY = 0;
    double m_dragStartFraction = kInitialFraction;
    bool m_dragging = false;
};

// Opens the sale detail over the current screen and completes when the sheet is closed. The
// user's rights come from `authBloc`, or from the root view's sign-in holder without one.
QCoro::Task<> showSaleDetailSheet(Router *router, QString saleId, AuthBloc *authBloc = nullptr);
// Opens the sale-return detail in the same kind of sheet over the window of `context`.
QCoro::Task<> showSaleReturnDetailSheet(QWidget *context, QString returnId);
