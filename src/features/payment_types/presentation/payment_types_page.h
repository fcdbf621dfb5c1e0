#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class PaymentTypesPage : public StandInPage {
    Q_OBJECT
public:
    explicit PaymentTypesPage(QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("payment_types_page"), QStringLiteral("Métodos de pago"), {}, parent) {}
};
