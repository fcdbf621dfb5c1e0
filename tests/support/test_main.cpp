// GoogleTest entry point with an offscreen QApplication, so screen and coroutine tests share one
// event loop.
#include "core/database/database_jobs_in_flight.h"
#include "support/hang_guard.h"
#include "support/screenshot_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Work a test started and did not wait for (a count following the queue, say) may still wait for
// the database when the test ends. Letting it settle here keeps it from resuming inside the next
// test, and from being left suspended, holding what it holds, when the process ends.
class SettleDatabaseJobs : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override {
        QElapsedTimer clock;
        clock.start();
        const qint64 guard = testsupport::scaled(std::chrono::seconds(10)).count();
        while (databaseJobsInFlight() > 0 && clock.elapsed() < guard) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(1);
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("LirvaneTests");
    QApplication::setApplicationName("lirvane-tests");
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    // Settings a test writes (a remembered store, a printer) stay in its own process: tests run
    // side by side, and one test's choices must never reach another.
    QTemporaryDir settingsHome;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsHome.path());
    // The run's folder for pictures is made now, under the machine's own temporary folder, before
    // any test points that folder somewhere of its own.
    testsupport::screenshotDir();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SettleDatabaseJobs);
    return RUN_ALL_TESTS();
}
