// Decoding and trimming captured output: every log tail and child output passes here.
#include "core/text.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

std::string mixed_log(std::size_t bytes) {
    std::mt19937 rng(7);
    const std::string pieces[] = {"step ok\n", "caf\xC3\xA9 ", "\xF0\x9F\x98\x80", "\xFF", "  \n"};
    std::string out;
    while (out.size() < bytes) out += pieces[rng() % 5];
    return out;
}

void BM_DecodeUtf8Lossy(benchmark::State& state) {
    const std::string input = mixed_log(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(veltora::decode_utf8_lossy(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeUtf8Lossy)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
