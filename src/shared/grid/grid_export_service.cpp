/*
 * Turns a table of text cells into CSV or Excel bytes, stores them in an owner-only folder under
 * the cache and hands the file's path to the share service. Both exports run in that order, and a
 * failure to encode or store throws `GridExportException` before anything is shared. In CSV, where
 * a cell has no type, formula-like texts are disarmed and separators quoted by `csvCell`. In a
 * workbook each cell is written as a date, a number or a string, according to its column and its
 * text.
 */
#include "shared/grid/grid_export_service.h"

#include "core/utils/log.h"
#include "core/utils/owner_only_folder.h"
#include "shared/grid/share_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cmath>

#include <xlsxwriter.h>

namespace {

// Characters a spreadsheet program takes as the start of a formula, also in their full-width and
// small forms (some programs fold those to the plain ones), and the minus sign.
bool startsFormula(QChar c) {
    switch (c.unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case 0xFF1D:  // ＝
    case 0xFF0B:  // ＋
    case 0xFF0D:  // －
    case 0xFF20:  // ＠
    case 0xFE66:  // ﹦
    case 0xFE62:  // ﹢
    case 0xFE63:  // ﹣
    case 0xFE6B:  // ﹫
    case 0x2212:  // −
        return true;
    default: return false;
    }
}

// A cell a spreadsheet could run as a formula: it opens with a tab or a carriage return, or its
// first character after any blanks opens a formula. A cell that reads whole as a number (with a
// point or a comma for decimals) is a figure, never a formula, and stays as it is, so "-12.50" and
// "-12,50" remain numbers.
bool looksLikeFormula(const QString &cell) {
    if (cell.isEmpty()) return false;
    // Tab and carriage return are tested apart because the loop skips them as blanks: a cell of a
    // tab and "abc" counts, though "a" opens no formula.
    bool risky = cell.front() == u'\t' || cell.front() == u'\r';
    for (qsizetype i = 0; !risky && i < cell.size(); ++i) {
        if (cell.at(i).isSpace()) continue;
        risky = startsFormula(cell.at(i));
        break;
    }
    // "  =A1" is risky at its first non-blank and no number, so the answer is true; "-5" is risky
    // too but reads as a number, so it is false.
    return risky && !GridExportService::readsAsNumber(cell);
}

// Quoted when a reader could split, join or trim it: either list separator (spreadsheets set to
// Spanish split on ";"), a quote, a line break, a tab, or blanks at either end.
bool needsQuotes(const QString &cell) {
    if (cell.isEmpty()) return false;
    for (const QChar c : cell)
        if (c == u',' || c == u';' || c == u'"' || c == u'\n' || c == u'\r' || c == u'\t') return true;
    // Only spaces matter at the ends; a tab or line break was already found by the loop, wherever
    // it stands.
    return cell.front() == u' ' || cell.back() == u' ';
}

// Writes no line break, so the caller decides where lines end.
void appendCsvLine(QString &out, const QStringList &cells) {
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0) out += u',';
        out += GridExportService::csvCell(cells.at(i));
    }
}

// Turning the library's error codes into exceptions lets `encodeXlsx` close the workbook in one
// place, whichever cell failed.
void checkCell(lxw_error error) {
    if (error == LXW_NO_ERROR) return;
    throw GridExportException(QStringLiteral("No se pudo crear el libro de Excel: %1.")
                                  .arg(QString::fromUtf8(lxw_strerror(error))));
}

}  // namespace

GridExportService::GridExportService(std::shared_ptr<ShareService> share) : m_share(std::move(share)) {}
GridExportService::~GridExportService() = default;

bool GridExportService::readsAsFiniteNumber(const QString &text, double *value) {
    static const QRegularExpression number(
        QStringLiteral(R"(^\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?\s*$)"));
    if (!number.match(text).hasMatch()) return false;
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);
    // Out-of-range texts such as "1e400" do not read as a finite number.
    if (!ok || !std::isfinite(parsed)) return false;
    if (value) *value = parsed;
    return true;
}

bool GridExportService::readsAsNumber(const QString &text) {
    if (readsAsFiniteNumber(text)) return true;
    if (!text.contains(u',')) return false;
    // Written the Spanish way: points group thousands, the comma marks the decimals.
    QString pointed = text;
    // The points must go before the comma is turned into one, or the decimal mark would be removed
    // as well: "-1.234,50" becomes "-1234.50". "1,2,3" becomes "1.2.3" and fails the pattern.
    pointed.remove(u'.').replace(u',', u'.');
    return readsAsFiniteNumber(pointed);
}

// The apostrophe goes in before the quoting, so that it ends up inside the quotes: =A1;2 becomes
// "'=A1;2". Inner quotes are doubled before the outer pair is added, which must stay single.
QString GridExportService::csvCell(QString cell) {
    if (looksLikeFormula(cell)) cell.prepend(u'\'');
    if (!needsQuotes(cell)) return cell;
    cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + cell + u'"';
}

// Reads finished CSV cell by cell and writes each one again through `csvCell`, keeping commas and
// line breaks as they were. A cell that already has its apostrophe no longer opens a formula, so a
// second pass adds none. The byte order mark is set aside first and put back at the end only if it
// was there.
QByteArray GridExportService::guardCsv(const QByteArray &bytes) {
    const QByteArray mark("\xEF\xBB\xBF");
    const bool marked = bytes.startsWith(mark);
    const QString text = QString::fromUtf8(marked ? bytes.mid(mark.size()) : bytes);
    QString out;
    QString cell;
    bool inQuotes = false;
    bool cellStart = true;
    auto endCell = [&] {
        out += csvCell(cell);
        cell.clear();
        cellStart = true;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Inside quotes, commas and line breaks are plain text. Two quotes in a row stand for one
        // and the index skips the second; a single one ends the quoted part, so "a""b" is read as
        // a"b.
        if (inQuotes) {
            if (c != u'"')
                cell += c;
            else if (i + 1 < text.size() && text.at(i + 1) == u'"')
                cell += text.at(++i);
            else
                inQuotes = false;
            continue;
        }
        // A quote opens a quoted cell only as its first character; in 5"x it is text like any
        // other.
        if (c == u'"' && cellStart) {
            inQuotes = true;
            cellStart = false;
            continue;
        }
        cellStart = false;
        // Only the comma separates cells here. A semicolon, or a carriage return without a line
        // feed, becomes part of the cell, and `csvCell` then quotes it.
        if (c == u',') {
            endCell();
            out += u',';
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            endCell();
            out += QStringLiteral("\r\n");
            ++i;
        } else if (c == u'\n') {
            endCell();
            out += u'\n';
        } else {
            cell += c;
        }
    }
    // The last cell has no separator after it and must be closed here. After a final line break
    // the cell is empty and adds nothing.
    endCell();
    return (marked ? mark : QByteArray()) + out.toUtf8();
}

// A missing value counts as yes, so gaps do not speak against a column of numbers. The type
// decides, not the content: the text "12" is a no.
bool GridExportService::holdsNumberOrNothing(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return true;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

QByteArray GridExportService::encodeCsv(const Table &table) {
    QString out;
    appendCsvLine(out, table.headers);
    for (const QStringList &row : table.rows) {
        // The break goes before each row, so the file does not end with one.
        out += QStringLiteral("\r\n");
        appendCsvLine(out, row);
    }
    // The byte order mark makes Excel read the file as UTF-8, which accented letters need.
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

QByteArray GridExportService::encodeXlsx(const Table &table, const QString &scratchDir) {
    // The encoder writes to a path, so it works on a scratch file next to the final one.
    QTemporaryFile scratch(QDir(scratchDir).filePath(QStringLiteral("lirvane_export_XXXXXX.xlsx")));
    if (!scratch.open())
        throw GridExportException(QStringLiteral("No se pudo preparar el libro de Excel en la carpeta de exportaciones."));
    // Gives up the open handle so the library can write to the same path. The object keeps the
    // name and deletes the file when it goes out of scope, so it must live until the bytes are
    // read.
    scratch.close();

    const QByteArray scratchPath = QFile::encodeName(scratch.fileName());
    // A named, writable copy because the option is a plain `char *`. With it the library puts its
    // own temporary files in the export folder, not in the system's.
    QByteArray tmpdir = QFile::encodeName(scratchDir);
    lxw_workbook_options options{};
    options.tmpdir = tmpdir.data();
    lxw_workbook *workbook = workbook_new_opt(scratchPath.constData(), &options);
    if (!workbook)
        throw GridExportException(QStringLiteral("No se pudo preparar el libro de Excel en la carpeta de exportaciones."));
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, "Datos");

    // From here on the open workbook has to be closed on every way out, also when a cell throws.
    try {
        for (qsizetype c = 0; c < table.headers.size(); ++c)
            checkCell(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c),
                                             table.headers.at(c).toUtf8().constData(), nullptr));
        // Dates as the screen writes them, stored as date cells a spreadsheet sorts as dates.
        lxw_format *dateTimeFormat = workbook_add_format(workbook);
        format_set_num_format(dateTimeFormat, "dd/mm/yyyy hh:mm");
        lxw_format *dateFormat = workbook_add_format(workbook);
        format_set_num_format(dateFormat, "dd/mm/yyyy");
        for (qsizetype c = 0; c < table.dateColumns.size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            // "dd/mm/yyyy hh:mm" has 16 characters, so a width of 17 shows it whole.
            if (table.dateColumns.at(c)) worksheet_set_column(sheet, col, col, 17, nullptr);
        }
        // Row 0 holds the headers. Texts are written as string cells, which are not evaluated, so
        // no apostrophe is added here.
        lxw_row_t r = 1;
        for (const QStringList &row : table.rows) {
            for (qsizetype c = 0; c < row.size(); ++c) {
                const QString &cell = row.at(c);
                // Filled by `readsAsFiniteNumber`, which knows only the decimal point: "12,50" in
                // a numeric column is stored as text.
                double number = 0;
                const auto col = static_cast<lxw_col_t>(c);
                const QDateTime withTime = QDateTime::fromString(cell.trimmed(), QStringLiteral("dd/MM/yyyy HH:mm"));
                const QDate day = QDate::fromString(cell.trimmed(), QStringLiteral("dd/MM/yyyy"));
                // The column's flag is needed too, so a text column keeps "05/03/2024" as text. A
                // missing flag counts as false. A cell that does not parse in a date column falls
                // through to the number and string cases.
                if (table.dateColumns.value(c, false) && (withTime.isValid() || day.isValid())) {
                    const QDate d = withTime.isValid() ? withTime.date() : day;
                    // A day without a time is stored at midnight and gets the format that shows no
                    // time.
                    const QTime t = withTime.isValid() ? withTime.time() : QTime(0, 0);
                    lxw_datetime value{d.year(), d.month(), d.day(), t.hour(), t.minute(), 0.0};
                    checkCell(worksheet_write_datetime(sheet, r, col, &value,
                                                       withTime.isValid() ? dateTimeFormat : dateFormat));
                } else if (table.numericColumns.value(c, false) && readsAsFiniteNumber(cell, &number))
                    checkCell(worksheet_write_number(sheet, r, col, number, nullptr));
                else
                    checkCell(worksheet_write_string(sheet, r, col, cell.toUtf8().constData(), nullptr));
            }
            ++r;
        }
    } catch (...) {
        // Frees the workbook; its result is ignored so that the first error is the one reported.
        workbook_close(workbook);
        throw;
    }
    // The file is really written on closing, so errors such as a full disk show up here. It stands
    // outside the `try` because closing frees the workbook even on failure, and the handler would
    // close it again.
    checkCell(workbook_close(workbook));

    QFile file(scratch.fileName());
    if (!file.open(QIODevice::ReadOnly))
        throw GridExportException(QStringLiteral("No se pudo leer el libro de Excel generado."));
    return file.readAll();
}

// As with numbers, a missing value counts as yes and a text that looks like a date as no.
bool GridExportService::holdsDateOrNothing(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return true;
    const int type = value.typeId();
    return type == QMetaType::QDateTime || type == QMetaType::QDate;
}

QString GridExportService::exportFolderPath() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Without a cache location the path stays empty; appending regardless would give "/exports" at
    // the root of the file system.
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/exports");
}

QString GridExportService::exportFolder() {
    const QString folder = exportFolderPath();
    // Created owner-only from the start; an older folder is made private again.
    if (!makeOwnerOnlyFolder(folder)) {
        LOG_WARN("GridExportService.exportFolder") << "no se pudo preparar la carpeta de exportaciones";
        throw GridExportException(QStringLiteral("No se pudo preparar la carpeta de exportaciones."));
    }
    return folder;
}

QString GridExportService::writeToTempFile(const QString &fileName, const QByteArray &bytes) const {
    const QString path = exportFolder() + u'/' + fileName;
    // `QSaveFile` writes to a temporary file and puts it in place only on `commit`, so a failure
    // leaves an earlier export of that name intact.
    QSaveFile file(path);
    // The chain stops at the first failure, and a short write counts as one. Permissions are set
    // before any content is written.
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.setPermissions(kOwnerOnlyFilePermissions) &&
                    file.write(bytes) == bytes.size() && file.commit();
    if (!ok) {
        LOG_WARN("GridExportService.writeToTempFile") << "no se pudo escribir " << fileName << ": "
                                                       << file.errorString();
        throw GridExportException(
            QStringLiteral("No se pudo guardar el archivo %1 en la carpeta de exportaciones.").arg(fileName));
    }
    return path;
}

// A service given to the constructor is used as it is; otherwise the desktop one is made on first
// use and kept.
std::shared_ptr<ShareService> GridExportService::share() {
    if (!m_share) m_share = std::make_shared<DesktopShareService>();
    return m_share;
}

// Table and name are taken by value because the coroutine may still be suspended when the caller's
// own objects are gone. Errors reach the caller when it awaits the task.
QCoro::Task<> GridExportService::exportTableCsv(Table table, QString fileName) {
    const QString path = writeToTempFile(fileName + QStringLiteral(".csv"), encodeCsv(table));
    LOG_DEBUG("GridExportService.exportCsv") << "filas: " << table.rows.size();
    co_await share()->shareFile(path);
}

QCoro::Task<> GridExportService::exportTableXlsx(Table table, QString fileName) {
    // `exportFolder` has to run first, as the scratch file needs an existing folder.
    const QByteArray bytes = encodeXlsx(table, exportFolder());
    // An empty workbook is a failure, not a quiet success: the user asked for a file.
    if (bytes.isEmpty()) throw GridExportException(QStringLiteral("No se pudo crear el libro de Excel."));
    const QString path = writeToTempFile(fileName + QStringLiteral(".xlsx"), bytes);
    LOG_DEBUG("GridExportService.exportXlsx") << "filas: " << table.rows.size();
    co_await share()->shareFile(path);
}
