#pragma once
#include "app/router/stand_in_page.h"

// TODO: the real screen comes with its feature; this page shows its title and arguments.
class BluetoothPrinterSettingsPage : public StandInPage {
    Q_OBJECT
public:
    explicit BluetoothPrinterSettingsPage(QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("bluetooth_printer_settings_page"), QStringLiteral("Impresora POS"), {}, parent) {}
};
