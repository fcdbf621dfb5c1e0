#include "core/utils/money.h"

#include <benchmark/benchmark.h>

// Rounding runs for every cart line and payment on each keystroke of the point of sale.
static void BM_MoneyRound(benchmark::State &state) {
    double x = 0.005;
    for (auto _ : state) {
        benchmark::DoNotOptimize(money::round(x, 2));
        x += 1.37;
        if (x > 1e7) x = 0.005;
    }
}
BENCHMARK(BM_MoneyRound);
