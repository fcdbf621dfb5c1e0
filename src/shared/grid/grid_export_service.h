#pragma once
#include <QObject>

// Turns the rows of a grid into a CSV or XLSX file in the temporary folder and hands the file to
// the share step. Keeps no state; builds nothing until the first export.
class GridExportService : public QObject {
    Q_OBJECT
public:
    GridExportService();
    ~GridExportService() override;
};
