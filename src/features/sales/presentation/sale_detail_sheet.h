#pragma once
#include <QCoro/QCoroTask>
#include <QString>

class QWidget;
class Router;

// Opens the sale detail over the current screen and completes when it is closed.
// TODO: the sheet comes with the sales feature; until then the detail page is pushed instead.
QCoro::Task<> showSaleDetailSheet(Router *router, QString saleId);
