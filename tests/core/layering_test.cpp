// The layers of the client point one way: screens use repositories, repositories use the data-access
// objects, and the core never calls up. An include that points the other way ties a lower layer to
// code that may change with a screen, and is easy to add without noticing; this test reads the
// sources and names every such include.
#include "support/build_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct IncludeRule {
    const char *folder;                // under the checkout's root
    const char *forbidden;             // pattern of an included path that this folder must not name
    QStringList allowedFiles{};        // paths (from the root) that may still name it
};

// Both spellings of an include, "…" and <…>.
const QRegularExpression &includeLine() {
    static const QRegularExpression line(QStringLiteral(R"re(^\s*#\s*include\s*["<]([^">]+)[">])re"),
                                         QRegularExpression::MultilineOption);
    return line;
}

// An include as seen from src/: one written relative to the including file ("../features/x.h")
// names the same file as "features/x.h".
QString asFromSource(const QString &root, const QString &includingFile, const QString &included) {
    if (!included.startsWith('.')) return included;
    const QString resolved = QDir::cleanPath(QFileInfo(includingFile).absolutePath() + "/" + included);
    const QString source = root + "/src/";
    return resolved.startsWith(source) ? resolved.mid(source.size()) : resolved;
}

// The offending "file: include" lines of `rule`.
QStringList violations(const IncludeRule &rule) {
    const QString root = testpaths::sourceDir();
    const QRegularExpression &include = includeLine();
    const QRegularExpression forbidden(QString::fromLatin1(rule.forbidden));
    QStringList found;
    QDirIterator it(root + "/" + rule.folder, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (rule.allowedFiles.contains(relative)) continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            found << relative + ": no se pudo leer";
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = include.globalMatch(text); match.hasNext();) {
            const QString included = match.next().captured(1);
            if (forbidden.match(asFromSource(root, path, included)).hasMatch()) found << relative + ": " + included;
        }
    }
    found.sort();
    return found;
}

}  // namespace

TEST(SourceLayering, LowerLayersNeverIncludeTheLayersAboveThem) {
    const IncludeRule rules[] = {
        // A data-access object serves repositories; it never calls one, nor a screen.
        {"src/core/database", R"(^features/[^/]+/(data|presentation)/)"},
        // The core reads the signed-in person and the screens' state through its own narrow
        // interfaces; only the composition root, which builds everything, names screen classes.
        {"src/core", R"(^features/[^/]+/presentation/)", {"src/core/di/setup_service_locator.cpp"}},
    };
    for (const IncludeRule &rule : rules) {
        ASSERT_TRUE(QDir(testpaths::sourceDir() + "/" + rule.folder).exists()) << rule.folder;
        const QStringList found = violations(rule);
        EXPECT_TRUE(found.isEmpty()) << rule.folder << " no debe incluir " << rule.forbidden << ":\n"
                                     << found.join('\n').toStdString();
    }
}

// The reading above must see every spelling of an include that could name a higher layer.
TEST(SourceLayering, RelativeAndAngleIncludesAreReadAsPathsFromTheSources) {
    const QString root = QStringLiteral("/checkout");
    const QString file = root + QStringLiteral("/src/core/database/daos/sale_dao.cpp");
    EXPECT_EQ(asFromSource(root, file, QStringLiteral("../../../features/sales/data/x.h")),
              QStringLiteral("features/sales/data/x.h"));
    EXPECT_EQ(asFromSource(root, file, QStringLiteral("features/sales/data/x.h")),
              QStringLiteral("features/sales/data/x.h"));
    EXPECT_EQ(includeLine().match(QStringLiteral("#include <features/sales/data/x.h>")).captured(1),
              QStringLiteral("features/sales/data/x.h"));
}
