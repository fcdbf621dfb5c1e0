#pragma once
#include "shared/grid/grid_column.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QVariant>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

class ShareService;

// An export that could not be written or shared; the message is for the user.
class GridExportException : public std::runtime_error {
public:
    explicit GridExportException(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Turns the rows of a grid into a CSV or XLSX file in the temporary folder and hands the file to
// the share step. Keeps no state; builds nothing until the first export. File names carry no date
// or counter, so each export of a kind replaces the previous file.
class GridExportService : public QObject {
    Q_OBJECT
public:
    // The heading labels and, per row, the export text of every column. A column is numeric when
    // its value is a number on every row that has one; only there does an XLSX cell that reads as a
    // number become a number, so a code such as "00123" or "1e5" stays text as the CSV keeps it.
    struct Table {
        QStringList headers;
        QList<QStringList> rows;
        QList<bool> numericColumns;  // by column; missing means text
        // By column: the value is a date and time on every row that has one. Its cells go into a
        // workbook as date cells (sortable as dates) when their export text reads as
        // "dd/MM/yyyy HH:mm" or "dd/MM/yyyy"; missing means text.
        QList<bool> dateColumns;
    };

    // Without a share seam the desktop share step is built at the first export.
    explicit GridExportService(std::shared_ptr<ShareService> share = {});
    ~GridExportService() override;

    // The rows and columns are read before these return, so the caller's containers may go away
    // while the share step is still open.
    template <typename Row>
    QCoro::Task<> exportCsv(const std::vector<Row> &rows, const std::vector<GridColumn<Row>> &columns,
                            const QString &fileName) {
        return exportTableCsv(buildTable(rows, columns), fileName);
    }
    template <typename Row>
    QCoro::Task<> exportXlsx(const std::vector<Row> &rows, const std::vector<GridColumn<Row>> &columns,
                             const QString &fileName) {
        return exportTableXlsx(buildTable(rows, columns), fileName);
    }

    QCoro::Task<> exportTableCsv(Table table, QString fileName);
    QCoro::Task<> exportTableXlsx(Table table, QString fileName);

    template <typename Row>
    static Table buildTable(const std::vector<Row> &rows, const std::vector<GridColumn<Row>> &columns) {
        Table table;
        table.headers.reserve(static_cast<qsizetype>(columns.size()));
        for (const auto &column : columns) {
            table.headers.append(column.label);
            table.numericColumns.append(static_cast<bool>(column.value));
            table.dateColumns.append(static_cast<bool>(column.value));
        }
        table.rows.reserve(static_cast<qsizetype>(rows.size()));
        for (const Row &row : rows) {
            QStringList cells;
            cells.reserve(static_cast<qsizetype>(columns.size()));
            for (size_t c = 0; c < columns.size(); ++c) {
                const auto &column = columns[c];
                cells.append(column.getExportString(row));
                const auto index = static_cast<qsizetype>(c);
                if (table.numericColumns[index] && !holdsNumberOrNothing(column.value(row)))
                    table.numericColumns[index] = false;
                if (table.dateColumns[index] && !holdsDateOrNothing(column.value(row)))
                    table.dateColumns[index] = false;
            }
            table.rows.append(std::move(cells));
        }
        return table;
    }

    // CSV text: UTF-8 led by its byte-order mark (without it a spreadsheet takes the file for the
    // system's old code page and garbles every accent), comma separated, CR LF between lines and
    // none after the last.
    static QByteArray encodeCsv(const Table &table);
    // An XLSX workbook with the one sheet "Datos"; scratchDir holds the encoder's working files.
    static QByteArray encodeXlsx(const Table &table, const QString &scratchDir);
    // Whether a cell's text reads whole as a finite decimal number (sign, digits, optional point
    // and exponent, white space around allowed); the value goes to *value when it does.
    static bool readsAsFiniteNumber(const QString &text, double *value = nullptr);
    // Whether a cell's text reads whole as a finite number, either as above or written with a comma
    // for decimals and points between thousands ("-12,50", "1.234,5").
    static bool readsAsNumber(const QString &text);
    // One cell as the CSV writes it: a text a spreadsheet could run as a formula is led by an
    // apostrophe, and a cell holding a separator, quote, line break or tab, or blanks at either
    // end, is quoted with its quotes doubled.
    static QString csvCell(QString cell);
    // A comma separated file made elsewhere (the server's reports) with each cell written again as
    // csvCell writes it, so no cell of it runs as a formula; the byte-order mark, line ends and
    // every safe cell stay as they were.
    static QByteArray guardCsv(const QByteArray &bytes);
    // Whether a column's value is a number, or no value at all.
    static bool holdsNumberOrNothing(const QVariant &value);
    // Whether a column's value is a date and time (or a date), or no value at all.
    static bool holdsDateOrNothing(const QVariant &value);

    // Writes the bytes to that name in the export folder, readable only by the user, replacing an
    // earlier file only once the new one is complete, and returns the path.
    QString writeToTempFile(const QString &fileName, const QByteArray &bytes) const;

    // Where exports are written: a folder of the app's own under its cache, readable only by the
    // user, so other local users can neither read a shop's figures nor block an export with a
    // file of theirs. Each export keeps its fixed name and replaces the last one of its kind.
    static QString exportFolderPath();

private:
    // The export folder, created (or made private again) when needed.
    static QString exportFolder();
    std::shared_ptr<ShareService> share();

    std::shared_ptr<ShareService> m_share;
};
