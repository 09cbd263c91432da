// Log tails and the sanitizer at the sizes a run can reach: a 1 GB log (sparse, with real
// text at its end) and a 3,000,000-character log. The files are made at start and removed
// at exit.
#include "core/text.hpp"
#include "scripts/sanitizer.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace veltora;
using namespace veltora::scripts;

const OutputMasks kMasks{"/home/ann/.local/state/VeltoraLauncher/script_runs/lsd_bench",
                         "/home/ann/.local/state/VeltoraLauncher/script_runs", "lsd_bench"};

// Log text with repeats, blank runs, masks to apply and multi-byte characters.
std::string log_text(std::size_t chars) {
    std::mt19937 rng(11);
    const std::string lines[] = {
        "[INFO] applying registry value under C:\\Users\\Ann Smith\\AppData\\Local\\Temp\n",
        "progress 42% \u2014 caf\u00e9 \U0001F600 ok\n",
        "copied /home/ann/.local/state/VeltoraLauncher/script_runs/lsd_bench/x.tmp\n",
        "same line again\n", "same line again\n", "same line again\n",
        "\n", "\n", "\n",
    };
    std::string out;
    std::size_t count = 0;
    while (count < chars) {
        const std::string& line = lines[rng() % std::size(lines)];
        for (char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        out += line;
    }
    return out;
}

class Logs {
public:
    Logs() : m_dir(fs::temp_directory_path() / ("veltora-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(m_dir);
        const std::string tail = log_text(1'500'000);
        {
            std::ofstream out(huge(), std::ios::binary);
        }
        // Sparse: only the text at the end takes disk space.
        fs::resize_file(huge(), (std::uintmax_t{1} << 30) - tail.size());
        std::ofstream(huge(), std::ios::binary | std::ios::app) << tail;
        std::ofstream(three_million(), std::ios::binary) << log_text(3'000'000);
    }
    ~Logs() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path huge() const { return m_dir / "huge.log"; }
    fs::path three_million() const { return m_dir / "three_million.log"; }

private:
    fs::path m_dir;
};

const Logs& logs() {
    static const Logs instance;
    return instance;
}

void BM_ReadLogTail_1GB(benchmark::State& state) {
    const auto path = logs().huge();
    for (auto _ : state) benchmark::DoNotOptimize(read_log_tail(path));
}
BENCHMARK(BM_ReadLogTail_1GB)->Unit(benchmark::kMillisecond);

void BM_ReadLogTail_3MChars(benchmark::State& state) {
    const auto path = logs().three_million();
    for (auto _ : state) benchmark::DoNotOptimize(read_log_tail(path));
}
BENCHMARK(BM_ReadLogTail_3MChars)->Unit(benchmark::kMillisecond);

// What reading the whole file costs, for comparison with the tail read above.
void BM_WholeFileDecode_3MChars(benchmark::State& state) {
    const auto path = logs().three_million();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string decoded = decode_utf8_lossy(bytes);
        benchmark::DoNotOptimize(std::string(keep_last_chars(trim_unicode(decoded), kTailLimit)));
    }
}
BENCHMARK(BM_WholeFileDecode_3MChars)->Unit(benchmark::kMillisecond);

void BM_Sanitize_1GBTail(benchmark::State& state) {
    const std::string tail = read_log_tail(logs().huge());
    for (auto _ : state) benchmark::DoNotOptimize(sanitize_output(tail, kMasks, kTailLimit));
}
BENCHMARK(BM_Sanitize_1GBTail)->Unit(benchmark::kMillisecond);

void BM_Sanitize_3MChars(benchmark::State& state) {
    std::ifstream in(logs().three_million(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) benchmark::DoNotOptimize(sanitize_output(text, kMasks, kTailLimit));
}
BENCHMARK(BM_Sanitize_3MChars)->Unit(benchmark::kMillisecond);

}  // namespace
