#pragma once
// Gives a test its own temporary home: QStandardPaths' test mode plus XDG folders and QSettings
// redirected into a fresh temporary directory that is removed afterwards.
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace testsupport {

class TempEnv {
public:
    TempEnv() {
        const QString root = m_dir.path();
        for (const char *sub : {"home", "data", "config", "cache", "runtime", "tmp", "documents"})
            QDir(root).mkpath(sub);
        qputenv("HOME", (root + "/home").toUtf8());
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
        qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
        qputenv("TMPDIR", (root + "/tmp").toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + "/config");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + "/config");
    }
    ~TempEnv() { QStandardPaths::setTestModeEnabled(false); }

    QString path() const { return m_dir.path(); }
    QString file(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
};

// Fixture form for tests that want a clean home each.
class TempEnvTest : public ::testing::Test {
protected:
    TempEnv env;
};

}  // namespace testsupport
