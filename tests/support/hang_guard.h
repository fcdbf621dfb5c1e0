#pragma once
// Deadlines in tests only guard against a hang; they never measure speed. They are generous, and
// grow with LIRVANE_TEST_TIME_FACTOR, which slow rounds (the sanitizer round of the test command)
// set, so a loaded or instrumented machine never fails a test that would have passed.
#include <QString>
#include <QtGlobal>

#include <chrono>

namespace testsupport {

// The default hang guard of runTask and waitUntil before scaling.
inline constexpr std::chrono::milliseconds kHangGuard = std::chrono::seconds(120);

inline double timeFactor() {
    bool ok = false;
    const double factor = qEnvironmentVariable("LIRVANE_TEST_TIME_FACTOR").toDouble(&ok);
    return ok && factor > 1 ? factor : 1.0;
}

// A hang guard scaled by the machine's time factor.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds deadline) {
    return std::chrono::milliseconds(static_cast<qint64>(static_cast<double>(deadline.count()) * timeFactor()));
}

}  // namespace testsupport
