// The benchmarks start as the application does: its allocator settings first, then the runs.
#include "core/utils/allocator_policy.h"

#include <benchmark/benchmark.h>

int main(int argc, char **argv) {
    allocatorpolicy::apply();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
