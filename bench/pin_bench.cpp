// Cost of a PIN check at the access gate: a candidate that verified before
// (remembered) and a wrong one (a full Argon2id hash every time).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "sharemgr/manager.h"

namespace {

std::unique_ptr<sharemgr::Manager> NewRegistry() {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("zent-pin-bench-" + std::to_string(rd()));
    auto m = sharemgr::NewManagerWithConfigPath((dir / "shares.json").string()).value();
    m->SetPIN("482913");
    return m;
}

void BM_VerifyPINCached(benchmark::State& state) {
    auto m = NewRegistry();
    if (!m->VerifyPIN("482913")) state.SkipWithError("PIN does not verify");
    for (auto _ : state) benchmark::DoNotOptimize(m->VerifyPIN("482913"));
    std::filesystem::remove_all(std::filesystem::path(m->ConfigFile()).parent_path());
}
BENCHMARK(BM_VerifyPINCached);

void BM_VerifyPINMiss(benchmark::State& state) {
    auto m = NewRegistry();
    for (auto _ : state) benchmark::DoNotOptimize(m->VerifyPIN("000000"));
    std::filesystem::remove_all(std::filesystem::path(m->ConfigFile()).parent_path());
}
BENCHMARK(BM_VerifyPINMiss)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
