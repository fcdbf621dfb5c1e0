// CSV export: a table from the input (rows split at 0x1E, cells at 0x1F; the first row is the
// header row) is encoded, decoded back by the strict RFC 4180 reader below, and every cell must
// come back as it was, a formula-like cell with its guarding apostrophe.
#include "body_support.h"

#include "shared/grid/grid_export_service.h"

#include <QStringDecoder>

namespace fuzzing {

namespace {

using Rows = QList<QStringList>;

// Strict RFC 4180: CR LF between records, quoted fields with doubled quotes, no quote, CR or LF
// in an unquoted field. Fails the run on anything else.
Rows decodeCsv(const QString &text) {
    Rows rows;
    QStringList row;
    QString cell;
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (;;) {
        cell.clear();
        if (i < n && text.at(i) == u'"') {
            ++i;
            for (;;) {
                if (i >= n) fail("CSV: a quoted cell is not closed");
                if (text.at(i) == u'"') {
                    if (i + 1 < n && text.at(i + 1) == u'"') {
                        cell += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text.at(i++);
            }
        } else {
            while (i < n && text.at(i) != u',' && text.at(i) != u'\r') {
                if (text.at(i) == u'"' || text.at(i) == u'\n') fail("CSV: a quote or line break in an unquoted cell");
                cell += text.at(i++);
            }
        }
        row.append(cell);
        if (i >= n) break;
        if (text.at(i) == u',') {
            ++i;
            continue;
        }
        if (text.at(i) == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') {
            rows.append(row);
            row.clear();
            i += 2;
            continue;
        }
        fail("CSV: a cell is followed by something other than a comma or CR LF");
    }
    rows.append(row);
    return rows;
}

// What a spreadsheet program would run as a formula: a leading tab or carriage return, or a first
// character past the blanks that opens a formula (also full-width, small, or the minus sign);
// numbers stay numbers, with a point or a comma for decimals.
bool formulaLike(const QString &cell) {
    if (cell.isEmpty()) return false;
    static const QString opening = QStringLiteral("=+-@\uFF1D\uFF0B\uFF0D\uFF20\uFE66\uFE62\uFE63\uFE6B\u2212");
    bool risky = cell.front() == u'\t' || cell.front() == u'\r';
    if (!risky) {
        qsizetype i = 0;
        while (i < cell.size() && cell.at(i).isSpace()) ++i;
        risky = i < cell.size() && opening.contains(cell.at(i));
    }
    return risky && !GridExportService::readsAsNumber(cell);
}

QStringList cellsOf(const QByteArray &line) {
    QStringList cells;
    for (const QByteArray &cell : line.split('\x1f')) cells.append(QString::fromUtf8(cell));
    return cells;
}

}  // namespace

void csv(const uint8_t *data, size_t size) {
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    GridExportService::Table table;
    const QList<QByteArray> lines = text.split('\x1e');
    table.headers = cellsOf(lines.value(0));
    for (qsizetype i = 1; i < lines.size(); ++i) table.rows.append(cellsOf(lines.at(i)));

    QByteArray encoded;
    expectOnly("GridExportService::encodeCsv", [&] { encoded = GridExportService::encodeCsv(table); });
    // One byte-order mark of its own, so a spreadsheet program reads the file as UTF-8; the table
    // follows it (a first cell may itself start with U+FEFF as text).
    if (!encoded.startsWith("\xEF\xBB\xBF")) fail("CSV: no byte-order mark");
    encoded.remove(0, 3);
    // Decoded as it stands: a leading U+FEFF is a cell's text here, not a mark to drop.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const Rows decoded = decodeCsv(utf8(encoded));

    Rows expected{table.headers};
    expected.append(table.rows);
    if (decoded.size() != expected.size())
        fail("CSV: " + std::to_string(expected.size()) + " rows written, " + std::to_string(decoded.size()) + " read");
    for (qsizetype r = 0; r < expected.size(); ++r) {
        QStringList want = expected.at(r);
        // An empty row and a row of one empty cell are the same line.
        if (want.isEmpty()) want.append(QString());
        const QStringList &got = decoded.at(r);
        if (got.size() != want.size())
            fail("CSV: row " + std::to_string(r) + " has " + std::to_string(want.size()) + " cells written, " +
                 std::to_string(got.size()) + " read");
        for (qsizetype c = 0; c < want.size(); ++c) {
            const QString &cell = want.at(c);
            const QString back = formulaLike(cell) ? QChar(u'\'') + cell : cell;
            if (got.at(c) != back)
                fail("CSV: cell " + std::to_string(r) + "," + std::to_string(c) + " written as \"" + cell.toStdString() +
                     "\" reads back as \"" + got.at(c).toStdString() + "\"");
        }
    }
}

}  // namespace fuzzing
