#include "bench_support.h"
#include "core/utils/alarm_clock.h"
#include "services/scanner/barcode_scanner_service.h"

#include <QKeyEvent>
#include <benchmark/benchmark.h>

namespace {
// A clock that moves 10 ms at every read: every key is one more key of the same burst. No pause
// ever passes on it, so its alarms (the burst's idle end) never ring.
class SteppingClock final : public AlarmClock {
public:
    QDateTime nowUtc() const override {
        m_ms += 10;
        return QDateTime::fromMSecsSinceEpoch(m_ms, Qt::UTC);
    }
    std::unique_ptr<ClockAlarm> newAlarm(std::function<void()>) const override {
        return std::make_unique<SilentAlarm>();
    }

private:
    class SilentAlarm final : public ClockAlarm {
    public:
        void start(qint64) override { m_active = true; }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }

    private:
        bool m_active = false;
    };
    mutable qint64 m_ms = 1'700'000'000'000;
};
}  // namespace

// The scanner's key handler runs for every key press of the application, so its cost per key must
// not grow with the burst captured so far. Argument: characters already in the buffer.
static void BM_ScannerKeyHandler(benchmark::State &state) {
    benchsupport::ensureApp();
    int scans = 0;
    BarcodeScannerService scanner([] { return true; }, [] {}, [&scans](const QString &) { ++scans; },
                                  std::make_shared<SteppingClock>());
    scanner.start();
    quint64 timestamp = 1;
    const auto key = [&](int k) {
        QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier, 10, k, 0, QString(QChar(k)));
        event.setTimestamp(++timestamp);
        return scanner.processKeyEvent(event);
    };
    for (int64_t i = 0; i < state.range(0); ++i) key(Qt::Key_0 + static_cast<int>(i % 10));
    int k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key(Qt::Key_0 + k));
        k = (k + 1) % 10;
    }
    state.counters["captured"] = scanner.isAggressiveCapture() ? 1 : 0;
}
BENCHMARK(BM_ScannerKeyHandler)->Arg(0)->Arg(1000)->Arg(100000);
