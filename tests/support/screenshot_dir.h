#pragma once
#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// Where a screen test puts the pictures it takes to be looked at: $LIRVANE_SCREENSHOT_DIR when set,
// else a folder of this run's own under the temporary folder (made once, kept after the run), so
// two runs on one machine never write over each other's pictures.
inline QString screenshotDir() {
    const QString asked = qEnvironmentVariable("LIRVANE_SCREENSHOT_DIR");
    if (!asked.isEmpty()) return asked;
    static const QString own = [] {
        QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("lirvane-screens-XXXXXX")));
        dir.setAutoRemove(false);
        return dir.isValid() ? dir.path() : QString();
    }();
    return own;
}

}  // namespace testsupport
