/*
 * Drives GridExportService end to end on real files: rows and column definitions go in, an export
 * coroutine is run to completion, and the test reads the result back, as raw bytes for CSV or
 * through a Python reader for workbooks. The fixture gives the service a share object that only
 * records paths, so a test can tell both what was written and what was handed on. The rules for
 * single cells and for guarding a whole CSV text are checked by direct static calls, without any
 * export.
 */
#include "shared/grid/grid_export_service.h"
#include "shared/grid/share_service.h"
#include "support/build_paths.h"

#include "support/run_task.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>

namespace {

// The tests fill this by position, so reordering or inserting a field shifts every initializer
// list in the file.
struct SaleRow {
    QString folio;
    QString date;
    QString customer;
    double total = 0;
    QString status;
    QString location;
    // Without a value the note column yields an invalid QVariant, which the tests expect as an
    // empty cell.
    std::optional<QString> note;
};

// The last getter of a column supplies the export text and may be left empty, in which case the
// text comes from the value getter. Only "total" sets it, so 3 is exported as "3.00". Columns
// whose flag is false, such as "customer", are still expected in the output.
std::vector<GridColumn<SaleRow>> saleColumns() {
    return {
        {"folio", "Folio", true, [](const SaleRow &r) { return QVariant(r.folio); }, {}},
        {"date", "Fecha", true, [](const SaleRow &r) { return QVariant(r.date); }, {}},
        {"customer", "Cliente", false, [](const SaleRow &r) { return QVariant(r.customer); }, {}},
        {"total", "Total", true, [](const SaleRow &r) { return QVariant(r.total); },
         [](const SaleRow &r) { return QString::number(r.total, 'f', 2); }},
        {"status", "Estado", true, [](const SaleRow &r) { return QVariant(r.status); }, {}},
        {"location", "Ubicación", false, [](const SaleRow &r) { return QVariant(r.location); }, {}},
        {"note", "Nota", false,
         [](const SaleRow &r) { return r.note ? QVariant(*r.note) : QVariant(); }, {}},
    };
}

// Cells that must be quoted, doubled, guarded against formulas or left alone.
std::vector<SaleRow> awkwardSales() {
    // "+1e400" and "-3" both start with a sign, but only "-3" is a finite number, so the pair
    // tells a check on the first character from one that reads the whole cell. The empty date and
    // location also cover blank cells inside a row.
    return {
        {"F-001", "03/02/2026", "Pérez, Ana", 12.5, "Confirmada", "Centro", std::nullopt},
        {"PROVISIONAL-AB12CD", "04/02/2026", "Dijo \"hola\"", -3, " pendiente", "Norte ", "línea1\nlínea2"},
        {"F-003", "05/02/2026", "=HYPERLINK(\"http://x\")", 0, "@cmd", "+1e400", "-3"},
        {"F-004", "", "\tTab", 1000, "con\r retorno", "", "Ñandú"},
    };
}

// Completes at once and keeps the paths in call order, so a test can count shares as well as see
// where they point.
class RecordingShare : public ShareService {
public:
    QStringList shared;
    QCoro::Task<> shareFile(QString path) override {
        shared.append(path);
        co_return;
    }
};

// A file that cannot be opened reads the same as an empty one, so a caller that compares against a
// reference must first check that the reference is not empty.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class GridExport : public testsupport::TempEnvTest {
protected:
    // Must stay declared before the service, because members are initialized in declaration order
    // and the service is built from this pointer. Both hold the same object, which is how the
    // tests see what the service shared.
    std::shared_ptr<RecordingShare> share = std::make_shared<RecordingShare>();
    GridExportService service{share};

    QString tempPath(const QString &name) const { return GridExportService::exportFolderPath() + "/" + name; }
};

TEST_F(GridExport, CsvMatchesTheExpectedFileByteForByte) {
    // The rows and columns are temporaries that live until the end of this full expression, so
    // they outlast the coroutine as long as runTask drives it to its end before returning.
    testsupport::runTask(service.exportCsv(awkwardSales(), saleColumns(), "ventas"));

    ASSERT_EQ(share->shared, QStringList{tempPath("ventas.csv")});
    const QByteArray written = readAll(tempPath("ventas.csv"));
    const QByteArray expected = readAll(testpaths::testDataDir() + "/grid/ventas_expected.csv");
    // Separates a missing reference file from a real difference in the output.
    ASSERT_FALSE(expected.isEmpty());
    // Led by the byte-order mark, so a spreadsheet reads the accents as UTF-8.
    EXPECT_EQ(written, QByteArray("\xEF\xBB\xBF") + expected);
    // Line ends separate rows and do not close the last one. This is pinned apart from the
    // comparison above, so a reference file saved with a final line end cannot change the rule
    // unnoticed.
    EXPECT_FALSE(written.endsWith("\r\n"));
}

TEST_F(GridExport, CsvWithoutRowsHoldsTheHeadingLineOnly) {
    testsupport::runTask(service.exportCsv(std::vector<SaleRow>{}, saleColumns(), "ventas_sel"));
    // The mark stays in a literal of its own because a hex escape takes in every hex digit that
    // follows: written together, the F of "Folio" would become part of the last escape.
    EXPECT_EQ(readAll(tempPath("ventas_sel.csv")), QByteArray("\xEF\xBB\xBF") + QByteArray("Folio,Fecha,Cliente,Total,Estado,Ubicación,Nota"));
}

TEST_F(GridExport, ColumnWithoutGettersExportsEmptyCellsBetweenCommas) {
    std::vector<GridColumn<SaleRow>> columns{
        {"folio", "Folio", true, [](const SaleRow &r) { return QVariant(r.folio); }, {}},
        {"blank", "Vacía", true, {}, {}},
        {"total", "Total", true, [](const SaleRow &r) { return QVariant(r.total); }, {}},
    };
    const SaleRow row{"F-9", "", "", 12.5, "", "", std::nullopt};
    // QString treats null and empty as equal, so this holds for either. Further down, "total" has
    // no text getter here and 12.5 comes out as "12.5", not "12.50".
    EXPECT_EQ(columns[1].getExportString(row), QString());
    testsupport::runTask(service.exportCsv(std::vector<SaleRow>{row}, columns, "inventario"));
    EXPECT_EQ(readAll(tempPath("inventario.csv")), QByteArray("\xEF\xBB\xBF") + QByteArray("Folio,Vacía,Total\r\nF-9,,12.5"));
}

TEST_F(GridExport, SecondExportOfTheSameNameReplacesTheFirst) {
    const auto columns = saleColumns();
    std::vector<SaleRow> first{{"A", "", "", 1, "", "", std::nullopt}, {"B", "", "", 2, "", "", std::nullopt}};
    std::vector<SaleRow> second{{"C", "", "", 3, "", "", std::nullopt}};
    testsupport::runTask(service.exportCsv(first, columns, "ventas"));
    testsupport::runTask(service.exportCsv(second, columns, "ventas"));

    // Each export shares once, so replacing a file still hands the same path on a second time.
    EXPECT_EQ(share->shared, QStringList({tempPath("ventas.csv"), tempPath("ventas.csv")}));
    EXPECT_EQ(readAll(tempPath("ventas.csv")),
              QByteArray("\xEF\xBB\xBF") + QByteArray("Folio,Fecha,Cliente,Total,Estado,Ubicación,Nota\r\nC,,,3.00,,,"));
    // One entry means that the second export neither picked a numbered name nor left a working
    // file beside the result.
    EXPECT_EQ(QDir(GridExportService::exportFolderPath()).entryList(QDir::Files),
              QStringList{"ventas.csv"});
}

TEST_F(GridExport, NumberRecognitionFollowsTheCellRules) {
    struct Case {
        const char *text;
        bool number;
        double value;
    };
    // Spaces around a number are accepted but not inside it, a digit is required, and the result
    // must fit a double: "1e3" gives 1000, while "1e400" overflows and counts as text.
    const Case cases[] = {
        {"12.50", true, 12.5}, {"-3", true, -3},     {"1e3", true, 1000},      {" 42 ", true, 42},
        {"+.5", true, 0.5},    {"007", true, 7},     {"5.", true, 5},          {"-1.5E-2", true, -0.015},
        {"12,50", false, 0},   {"", false, 0},       {"NaN", false, 0},        {"Infinity", false, 0},
        {"1e400", false, 0},   {"0x10", false, 0},   {"1 000", false, 0},      {"PROVISIONAL-1A", false, 0},
        {"e3", false, 0},      {".", false, 0},      {"-", false, 0},
    };
    for (const Case &c : cases) {
        // A sentinel that no case expects, so an accepted text whose value was never stored is
        // caught. For rejected texts the stored value is left unchecked.
        double value = -99;
        EXPECT_EQ(GridExportService::readsAsFiniteNumber(QString::fromUtf8(c.text), &value), c.number) << c.text;
        if (c.number) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

// One table of cells, shared with the server's report test: what a spreadsheet could run is led by
// an apostrophe, what a reader could split or trim is quoted, figures stay numbers.
TEST_F(GridExport, EveryCellASpreadsheetCouldRunIsLedByAnApostrophe) {
    QFile file(testpaths::testDataDir() + "/grid/csv_cells.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).array();
    // A file that fails to parse gives an empty array, and the loop below would then pass without
    // checking anything.
    ASSERT_GT(cases.size(), 20);
    for (const auto &entry : cases) {
        const QJsonObject c = entry.toObject();
        EXPECT_EQ(GridExportService::csvCell(c["cell"].toString()), c["csv"].toString())
            << c["case"].toString().toStdString();
    }
}

// A report the server wrote is saved only once no cell of it can run; one already safe comes out
// byte for byte as it came.
TEST_F(GridExport, AReportFromElsewhereIsGuardedBeforeItIsSaved) {
    const QByteArray mark("\xEF\xBB\xBF");
    // Covers a bare formula, one already in quotes, one behind a space and one led by a full-width
    // equals sign, across two tables of different widths with a blank line between. Quotes are
    // rebuilt by need: the HYPERLINK cell keeps them around the added apostrophe, while the
    // full-width cell loses them. "-12,50" and "Sur;=1+1" are already quoted and pass through
    // unchanged.
    const QByteArray hostile = mark + "id,tienda,efectivo,notas\r\n1,=cmd|' /C calc'!A0,-12.50,\"=HYPERLINK(\"\"http://x\"\")\"\r\n"
                                      "2,\"Sur;=1+1\",\"-12,50\", =1+1\r\n\r\nproducto,contado\r\n\"＝1+1\",3.00\r\n";
    const QByteArray guarded = mark + "id,tienda,efectivo,notas\r\n1,'=cmd|' /C calc'!A0,-12.50,\"'=HYPERLINK(\"\"http://x\"\")\"\r\n"
                                      "2,\"Sur;=1+1\",\"-12,50\",' =1+1\r\n\r\nproducto,contado\r\n'＝1+1,3.00\r\n";
    EXPECT_EQ(GridExportService::guardCsv(hostile), guarded);
    // Guarding twice must equal guarding once, otherwise apostrophes would pile up each time a
    // report passes through.
    EXPECT_EQ(GridExportService::guardCsv(guarded), guarded);
    EXPECT_EQ(GridExportService::guardCsv("a,b\nc,d"), QByteArray("a,b\nc,d")) << "no mark added, line ends kept";
}

// What a spreadsheet program sees, read back by an independent reader.
QJsonObject readWorkbook(const QString &path) {
    const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    QProcess process;
    process.start(python, {testpaths::sourceDir() + "/tests/shared/grid/read_xlsx.py", path});
    // The wait also returns false when the interpreter cannot be started or runs past 60 seconds.
    // ADD_FAILURE is used because the fatal assertions need a void function; the empty object
    // returned then stops the callers at their row-count check.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "lector de xlsx: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

TEST_F(GridExport, XlsxHasOneSheetWithHeadingAndTypedCells) {
    struct Cell {
        const char *text;
        const char *type;  // in a numeric column: "n" number, "s" text, "" empty
        QJsonValue value;
    };
    // The default QJsonValue is JSON null, which differs from the undefined value of an absent
    // key, so the reader has to report "v" as null for an empty cell.
    const std::vector<Cell> cells = {
        {"12.50", "n", 12.5},       {"-3", "n", -3},          {"1e3", "n", 1000},
        {"007", "n", 7},            {"12,50", "s", "12,50"},  {"PROVISIONAL-AB12CD", "s", "PROVISIONAL-AB12CD"},
        {"", "", QJsonValue()},     {"NaN", "s", "NaN"},      {"Infinity", "s", "Infinity"},
        {"1e400", "s", "1e400"},    {"=1+1", "s", "=1+1"},    {"Ñandú, \"x\"", "s", "Ñandú, \"x\""},
        {"12345678901234567890", "n", 12345678901234567890.0},
    };
    // Holds just an index, and the getters look the text up in the cells captured by reference, so
    // that vector has to outlive the columns.
    struct Row {
        int index;
    };
    // "Celda" holds numbers (its value is one); "Código" holds text that may look like a number.
    std::vector<GridColumn<Row>> columns{
        {"what", "Texto de exportación", true, [](const Row &r) { return QVariant(r.index); }, {}},
        {"cell", "Celda", true, [](const Row &r) { return QVariant(double(r.index)); },
         [&cells](const Row &r) { return QString::fromUtf8(cells[r.index].text); }},
        {"code", "Código", true, [&cells](const Row &r) { return QVariant(QString::fromUtf8(cells[r.index].text)); }, {}},
    };
    std::vector<Row> rows;
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) rows.push_back({i});

    testsupport::runTask(service.exportXlsx(rows, columns, "inventario_sel"));
    ASSERT_EQ(share->shared, QStringList{tempPath("inventario_sel.xlsx")});

    const QJsonObject book = readWorkbook(tempPath("inventario_sel.xlsx"));
    EXPECT_EQ(book["sheets"].toArray(), QJsonArray{"Datos"});
    const QJsonArray sheetRows = book["rows"].toArray();
    // Fatal, because the loop below indexes the rows on the strength of this count. The extra row
    // is the heading, so cell i sits in sheet row i + 1.
    ASSERT_EQ(sheetRows.size(), static_cast<qsizetype>(cells.size() + 1));
    const QJsonArray heading = sheetRows[0].toArray();
    EXPECT_EQ(heading[0].toObject()["v"].toString(), "Texto de exportación");
    EXPECT_EQ(heading[1].toObject()["v"].toString(), "Celda");
    EXPECT_EQ(heading[1].toObject()["t"].toString(), "s");
    for (size_t i = 0; i < cells.size(); ++i) {
        const QJsonArray row = sheetRows[static_cast<qsizetype>(i + 1)].toArray();
        EXPECT_EQ(row[0].toObject()["v"].toDouble(), static_cast<double>(i));
        const QJsonObject cell = row[1].toObject();
        const QString type = QString::fromUtf8(cells[i].type);
        EXPECT_EQ(cell["t"].toString(), type) << cells[i].text;
        // Numbers are compared with floating-point tolerance, while text and null must match
        // exactly as JSON values.
        if (type == "n") {
            EXPECT_DOUBLE_EQ(cell["v"].toDouble(), cells[i].value.toDouble()) << cells[i].text;
        } else {
            EXPECT_EQ(cell["v"], cells[i].value) << cells[i].text;
        }
        // A text column keeps every text as it stands: "007" and the 20 digits are not numbers.
        const QJsonObject code = row[2].toObject();
        const QString text = QString::fromUtf8(cells[i].text);
        EXPECT_EQ(code["t"].toString(), text.isEmpty() ? "" : "s") << cells[i].text;
        if (!text.isEmpty()) {
            EXPECT_EQ(code["v"].toString(), text) << cells[i].text;
        }
    }
    EXPECT_EQ(QDir(GridExportService::exportFolderPath()).entryList(QDir::Files),
              QStringList{"inventario_sel.xlsx"});
}

TEST_F(GridExport, XlsxWithoutRowsHoldsTheHeadingRowOnly) {
    testsupport::runTask(service.exportXlsx(std::vector<SaleRow>{}, saleColumns(), "ventas"));
    const QJsonArray rows = readWorkbook(tempPath("ventas.xlsx"))["rows"].toArray();
    ASSERT_EQ(rows.size(), 1);
    // Every column gets a heading cell even without data, and index 5 below picks the one with an
    // accent.
    EXPECT_EQ(rows[0].toArray().size(), 7);
    EXPECT_EQ(rows[0].toArray()[5].toObject()["v"].toString(), "Ubicación");
}

TEST_F(GridExport, MissingExportFolderIsAClearErrorAndNothingIsShared) {
    // An export "folder" that is a plain file cannot hold the export, whoever runs the test.
    const QString notAFolder = GridExportService::exportFolderPath();
    // The parent has to exist before the blocking file can be created in the folder's place.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(notAFolder).absolutePath()));
    QFile blocker(notAFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    for (const bool xlsx : {false, true}) {
        try {
            // Only the chosen branch is evaluated, so each pass starts one export, and both
            // formats must fail with the same message.
            testsupport::runTask(xlsx ? service.exportXlsx(awkwardSales(), saleColumns(), "ventas")
                                      : service.exportCsv(awkwardSales(), saleColumns(), "ventas"));
            ADD_FAILURE() << "la exportación debía fallar";
        } catch (const GridExportException &error) {
            EXPECT_EQ(error.message(), "No se pudo preparar la carpeta de exportaciones.");
        }
    }
    EXPECT_TRUE(share->shared.isEmpty());
}

TEST_F(GridExport, FailedWriteKeepsTheEarlierFile) {
    const auto columns = saleColumns();
    testsupport::runTask(service.exportCsv(awkwardSales(), columns, "ventas"));
    const QByteArray earlier = readAll(tempPath("ventas.csv"));

    // A file-size limit makes the next write fail part-way, even for a privileged user.
    std::vector<SaleRow> many(2000, awkwardSales().front());
    // A row here takes over 50 bytes, so 2000 of them go far beyond the 4096-byte limit set below.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the oversized write
    // returns an error that the service can turn into its exception.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise a reduced hard
    // limit again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(testsupport::runTask(service.exportCsv(many, columns, "ventas")), GridExportException);
    // Limit and handler belong to the whole process, so both are put back before anything else
    // runs. The check above is non-fatal, so this restore is reached even when it fails.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(readAll(tempPath("ventas.csv")), earlier);
    // The single entry comes from the first export; the failed one shared nothing.
    EXPECT_EQ(share->shared.size(), 1);
}

// A shop's figures are for the user alone: the exports live in a folder of the app's own, under its
// cache and out of the shared temporary folder, readable only by the user, files included, and a
// folder left more open by an earlier version is closed again.
TEST_F(GridExport, ExportsAreReadableOnlyByTheUser) {
    const QFile::Permissions ownerFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions ownerFile = QFile::ReadOwner | QFile::WriteOwner;
    // Keeps the group and other bits only. QFile can also report separate flags for the current
    // user, so whole permission values are not compared directly.
    const auto others = [](QFile::Permissions p) {
        return p & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                    QFile::ExeOther);
    };
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // The order matters: the first pass creates the folder, and the second opens it to everyone
    // for reading before exporting again.
    for (const bool olderOpenFolder : {false, true}) {
        SCOPED_TRACE(olderOpenFolder ? "carpeta anterior abierta" : "carpeta nueva");
        if (olderOpenFolder) {
            ASSERT_TRUE(QFile::setPermissions(GridExportService::exportFolderPath(),
                                              ownerFolder | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                  QFile::ExeOther));
        }
        testsupport::runTask(service.exportCsv(awkwardSales(), saleColumns(), "ventas"));
        testsupport::runTask(service.exportXlsx(awkwardSales(), saleColumns(), "inventario"));
        const QString folder = QFileInfo(tempPath("ventas.csv")).absolutePath();
        EXPECT_TRUE(folder.startsWith(cache + "/")) << folder.toStdString();
        EXPECT_FALSE(folder.startsWith(QDir::tempPath())) << folder.toStdString();
        EXPECT_EQ(QFile::permissions(folder) & ownerFolder, ownerFolder);
        EXPECT_EQ(others(QFile::permissions(folder)), QFile::Permissions());
        for (const char *name : {"ventas.csv", "inventario.xlsx"}) {
            EXPECT_EQ(QFile::permissions(tempPath(name)) & ownerFile, ownerFile) << name;
            EXPECT_EQ(others(QFile::permissions(tempPath(name))), QFile::Permissions()) << name;
        }
    }
    // Lists plain files directly in the temporary folder, so an export or working file dropped
    // there would show up.
    EXPECT_EQ(QDir(QDir::tempPath()).entryList(QDir::Files), QStringList());
}

}  // namespace
