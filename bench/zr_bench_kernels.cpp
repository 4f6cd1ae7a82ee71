// CRC-16 and scrambler kernels against their peers over one 64 MiB buffer.
// After the run, prints throughput ratios (ours / peer) from the median of
// the repetitions when --benchmark_repetitions is given, else from the
// single run.

#include "zr_crc16_kernels.h"
#include "zr_scramble_kernels.h"

#include <benchmark/benchmark.h>

#ifdef ZR_BENCH_HAVE_BOOST
#include <boost/crc.hpp>
#endif
#ifdef ZR_BENCH_HAVE_ISAL
#include <isa-l/crc.h>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Times CRC-16 and scrambler routines registered at run time, then compares their speeds. main
// checks the CRC against a peer, registers the benchmarks, runs them through CollectingReporter
// and hands its rates to printRatios. The benchmark names link registration to the ratios, so a
// name changed in one must change in the other. CRC runs only read the shared buffer, while
// scrambler runs rewrite it in place, so its contents depend on what ran before.
constexpr std::size_t kBufferSize = std::size_t(64) << 20;

std::vector<std::uint8_t> &buffer()
{
    // Filled once, on the first call; callers fetch it before their timed loop, so the filling is
    // never measured. The fixed seed gives the same starting bytes in every run.
    static std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kBufferSize);
        std::mt19937_64 rng(42);
        // Each step writes 8 bytes, so the size must stay a multiple of 8, or the last memcpy
        // would run past the end.
        for (std::size_t i = 0; i < b.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(b.data() + i, &v, 8);
        }
        return b;
    }();
    return bytes;
}

std::vector<std::uint8_t> &copyTarget()
{
    // Constructing the vector writes every byte, so the first timed copy does not pay for fresh
    // pages.
    static std::vector<std::uint8_t> bytes(kBufferSize, 1);
    return bytes;
}

template <typename Crc>
void benchCrc(benchmark::State &state, Crc crc)
{
    const std::vector<std::uint8_t> &data = buffer();
    for (auto _ : state) {
        std::uint16_t value = crc(data.data(), data.size());
        // Marks the CRC as used; otherwise the compiler could drop the call whose result nobody
        // reads.
        benchmark::DoNotOptimize(value);
    }
    // This total yields the bytes_per_second counter that ReportRuns looks up; a benchmark without
    // it gets no ratio.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}

template <typename Scramble>
void benchScramble(benchmark::State &state, Scramble scramble)
{
    // Not const: each iteration scrambles what the previous one left, and nothing restores the
    // bytes afterwards.
    std::vector<std::uint8_t> &data = buffer();
    for (auto _ : state) {
        scramble(data.data(), data.size());
        // Makes the compiler treat the written bytes as observed, so the stores cannot be removed.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}

void benchMemcpy(benchmark::State &state)
{
    const std::vector<std::uint8_t> &source = buffer();
    std::vector<std::uint8_t> &target = copyTarget();
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
}

// Every scrambler benchmark uses this key and the address below, so their rates differ by code and
// not by input.
constexpr std::uint16_t kKey = 0x5A17;
constexpr std::uint32_t kAddress = 0x200;

void registerBenchmarks()
{
    using namespace zr_kernels;
    auto reg = [](const std::string &name, auto &&fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond);
    };

    reg("crc16/ours", [](benchmark::State &s) {
        benchCrc(s, [](const std::uint8_t *p, std::size_t n) { return crc16(0, p, n); });
    });
    for (const Crc16Kernel &k : crc16Kernels()) {
        // Copied out and captured by value, because the lambda runs only after this function has
        // returned.
        const Crc16Function f = k.function;
        reg(std::string("crc16/kernel:") + k.name,
            [f](benchmark::State &s) { benchCrc(s, [f](const std::uint8_t *p, std::size_t n) { return f(0, p, n); }); });
    }
    reg("crc16/bitwise", [](benchmark::State &s) {
        benchCrc(s, [](const std::uint8_t *p, std::size_t n) { return crc16Reference(0, p, n); });
    });
#ifdef ZR_BENCH_HAVE_BOOST
    // A new CRC object per call starts each pass from the initial state, as the 0 passed to the
    // other kernels does.
    reg("crc16/boost_xmodem", [](benchmark::State &s) {
        benchCrc(s, [](const std::uint8_t *p, std::size_t n) {
            boost::crc_xmodem_t c;
            c.process_bytes(p, n);
            return std::uint16_t(c.checksum());
        });
    });
#endif
#ifdef ZR_BENCH_HAVE_ISAL
    // T10-DIF uses another polynomial, so only its speed is comparable; peersAgree leaves it out.
    reg("crc16/isal_t10dif", [](benchmark::State &s) {
        benchCrc(s, [](const std::uint8_t *p, std::size_t n) { return crc16_t10dif(0, p, n); });
    });
#endif

    reg("scramble_blocks/ours", [](benchmark::State &s) {
        benchScramble(s, [](std::uint8_t *p, std::size_t n) { scrambleBlocks(kKey, p, kAddress, n); });
    });
    reg("scramble_run/ours", [](benchmark::State &s) {
        benchScramble(s, [](std::uint8_t *p, std::size_t n) { scrambleRun(kKey, p, n, kAddress); });
    });
    for (const ScrambleKernel &k : scrambleKernels()) {
        // The two forms order their arguments differently: blocks takes address then length, run
        // takes length then address. Both are integers, so a swap could compile unnoticed.
        const ScrambleBlocksFunction blocks = k.blocks;
        const ScrambleRunFunction run = k.run;
        reg(std::string("scramble_blocks/kernel:") + k.name, [blocks](benchmark::State &s) {
            benchScramble(s, [blocks](std::uint8_t *p, std::size_t n) { blocks(kKey, p, kAddress, n); });
        });
        reg(std::string("scramble_run/kernel:") + k.name, [run](benchmark::State &s) {
            benchScramble(s, [run](std::uint8_t *p, std::size_t n) { run(kKey, p, n, kAddress); });
        });
    }
    reg("scramble_blocks/reference", [](benchmark::State &s) {
        benchScramble(s, [](std::uint8_t *p, std::size_t n) { scrambleBlocksReference(kKey, p, kAddress, n); });
    });
    reg("scramble_run/reference", [](benchmark::State &s) {
        benchScramble(s, [](std::uint8_t *p, std::size_t n) { scrambleRunReference(kKey, p, n, kAddress); });
    });
    reg("memcpy", benchMemcpy);
}

// Passes everything to the console and keeps bytes/second per benchmark:
// the median aggregate when there is one, else the last plain run.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    // Plain text: the output is usually kept in a log.
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}

    std::map<std::string, double> bytesPerSecond;

    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            if (run.error_occurred)
                continue;
            const auto counter = run.counters.find("bytes_per_second");
            if (counter == run.counters.end())
                continue;
            // The run name carries no aggregate suffix, so a median and its plain repetitions
            // share one key.
            const std::string name = run.run_name.str();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median)
                medians[name] = true;
            // Plain runs overwrite each other until a median arrives: rates of 10, 11 and 12 leave
            // 12, then the median stores 11. Other aggregates, such as the mean, are ignored.
            if (median || (run.run_type == Run::RT_Iteration && !medians.count(name)))
                bytesPerSecond[name] = counter->second.value;
        }
    }

private:
    std::map<std::string, bool> medians;
};

void printRatios(const std::map<std::string, double> &rate)
{
    auto has = [&](const std::string &n) { return rate.count(n) != 0; };
    // Prints nothing when either side did not run, being filtered out or not built in, so at()
    // cannot throw. Rates of 8 and 2 GiB/s print 4.00x.
    auto ratio = [&](const std::string &ours, const std::string &peer, const char *label) {
        if (has(ours) && has(peer))
            std::printf(" %.2fx %s", rate.at(ours) / rate.at(peer), label);
    };
    std::printf("\nThroughput ratios (ours / peer):\n");
    for (const auto &[name, bps] : rate) {
        // rfind with position 0 is a prefix test. The bitwise CRC and the scrambler references are
        // left out here, as they serve as peers.
        const bool crc = name.rfind("crc16/ours", 0) == 0 || name.rfind("crc16/kernel:", 0) == 0;
        const bool blocks = name.rfind("scramble_blocks/", 0) == 0 && name != "scramble_blocks/reference";
        const bool run = name.rfind("scramble_run/", 0) == 0 && name != "scramble_run/reference";
        if (!crc && !blocks && !run)
            continue;
        std::printf("%-30s %8.2f GiB/s:", name.c_str(), bps / double(1 << 30));
        if (crc) {
            ratio(name, "crc16/boost_xmodem", "boost,");
            ratio(name, "crc16/isal_t10dif", "isal,");
            ratio(name, "crc16/bitwise", "bitwise");
        } else {
            ratio(name, "memcpy", "memcpy,");
            ratio(name, blocks ? "scramble_blocks/reference" : "scramble_run/reference", "reference");
        }
        std::printf("\n");
    }
    for (const char *peer : {"crc16/boost_xmodem", "crc16/isal_t10dif", "crc16/bitwise", "memcpy",
                             "scramble_blocks/reference", "scramble_run/reference"}) {
        if (has(peer))
            std::printf("%-30s %8.2f GiB/s (peer)\n", peer, rate.at(peer) / double(1 << 30));
    }
}

// The peer must compute the same CRC as we do, or the comparison is moot.
bool peersAgree()
{
#ifdef ZR_BENCH_HAVE_BOOST
    const std::vector<std::uint8_t> &data = buffer();
    // Compares the first 1 MiB only, before any scrambler has altered the buffer.
    const std::size_t n = std::size_t(1) << 20;
    boost::crc_xmodem_t c;
    c.process_bytes(data.data(), n);
    if (c.checksum() != zr_kernels::crc16(0, data.data(), n)) {
        std::fprintf(stderr, "crc16 disagrees with Bo.CRC crc_xmodem_t\n");
        return false;
    }
#endif
    // Without Boost there is nothing to compare, and the run goes ahead.
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Takes the library's own flags out of argv, so whatever remains for the next check is
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!peersAgree())
        return 1;
    registerBenchmarks();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.bytesPerSecond);
    benchmark::Shutdown();
    return 0;
}
