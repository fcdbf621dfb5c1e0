#pragma once
// Gives a test its own temporary home: QStandardPaths' test mode plus XDG folders and QSettings
// redirected into a fresh temporary directory that is removed afterwards.
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace testsupport {

class TempEnv {
public:
    TempEnv() {
        for (const char *name : kVariables) m_saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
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
    // The variables go back to what they were: the next test of the same process must not find its
    // temporary folder pointing into this removed one.
    ~TempEnv() {
        QStandardPaths::setTestModeEnabled(false);
        for (const Saved &saved : m_saved) {
            if (saved.wasSet) qputenv(saved.name, saved.value);
            else qunsetenv(saved.name);
        }
    }

    QString path() const { return m_dir.path(); }
    QString file(const QString &relative) const { return m_dir.filePath(relative); }

private:
    static constexpr const char *kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"};
    struct Saved {
        const char *name;
        QByteArray value;
        bool wasSet;
    };
    std::vector<Saved> m_saved;
    QTemporaryDir m_dir;
};

// Fixture form for tests that want a clean home each.
class TempEnvTest : public ::testing::Test {
protected:
    TempEnv env;
};

}  // namespace testsupport
