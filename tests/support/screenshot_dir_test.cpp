#include "support/screenshot_dir.h"

#include <QFileInfo>
#include <gtest/gtest.h>

// Without $LIRVANE_SCREENSHOT_DIR the pictures go to a folder of this run's own, never straight
// into the machine's temporary folder where another run's pictures of the same names lie.
TEST(ScreenshotDir, ARunWithoutTheVariableHasAFolderOfItsOwn) {
    const QByteArray saved = qgetenv("LIRVANE_SCREENSHOT_DIR");
    const bool wasSet = qEnvironmentVariableIsSet("LIRVANE_SCREENSHOT_DIR");
    qunsetenv("LIRVANE_SCREENSHOT_DIR");
    const QString dir = testsupport::screenshotDir();
    EXPECT_FALSE(dir.isEmpty());
    EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
    EXPECT_NE(QDir(dir).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    EXPECT_TRUE(QFileInfo(dir).fileName().startsWith("lirvane-screens-")) << dir.toStdString();
    EXPECT_EQ(testsupport::screenshotDir(), dir) << "one folder for the whole run";
    qputenv("LIRVANE_SCREENSHOT_DIR", "/elsewhere");
    EXPECT_EQ(testsupport::screenshotDir(), "/elsewhere");
    if (wasSet) qputenv("LIRVANE_SCREENSHOT_DIR", saved);
    else qunsetenv("LIRVANE_SCREENSHOT_DIR");
}
