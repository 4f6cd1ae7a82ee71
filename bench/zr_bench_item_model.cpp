// How the item model's edits grow with their number, without any file
// reading around them (run_edit_bench.sh times the whole `zr_fwview edit`):
//   add       N additions as the add-file command makes them (addFileItem,
//             setFileItemNoEnc), then package() and the image built in memory;
//   remove    N removals by name, last item first (each a search through
//             everything before it for a scan of the list), then package();
//   rows      N removals by table row, last row first, then package().
// Each runs over an image of N + 32 items read with unpackage(); reading
// it is not timed. Google Benchmark fits the growth (BigO, RMS): O(N) or
// O(N log N) is the aim.

#include "zr_fw.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>
#include <QVector>

namespace {

QByteArray filler(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    quint32 state = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

QString nameOf(int i)
{
    return QStringLiteral("n%1").arg(i, 5, 10, QLatin1Char('0'));
}

// 32 items of their own, then `added` items of type 200 named nNNNNN.
QByteArray imageWith(int added)
{
    zr_fw fw;
    fw.setPackageKey(0x4B1D);
    for (int i = 0; i < 32; ++i)
        fw.addFileItem(100 + i, QStringLiteral("item%1.bin").arg(i), filler(256, quint32(i)), 0);
    for (int i = 0; i < added; ++i)
        fw.addFileItem(200, nameOf(i), filler(16 + i % 48, quint32(1000 + i)), 0);
    fw.package();
    return fw.image();
}

void BM_Add(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QByteArray image = imageWith(0);
    QVector<QByteArray> data;
    for (int i = 0; i < n; ++i)
        data.append(filler(16 + i % 48, quint32(1000 + i)));
    for (auto _ : state) {
        state.PauseTiming();
        zr_fw fw;
        fw.unpackage(image);
        state.ResumeTiming();
        for (int i = 0; i < n; ++i) {
            if (fw.addFileItem(200, nameOf(i), data.at(i), 0) != 0)
                state.SkipWithError("add refused");
            fw.setFileItemNoEnc(200, nameOf(i), i % 2 == 0);
        }
        fw.package();
        benchmark::DoNotOptimize(fw.image().size());
    }
    state.SetComplexityN(n);
}

void BM_RemoveByName(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QByteArray image = imageWith(n);
    for (auto _ : state) {
        state.PauseTiming();
        zr_fw fw;
        fw.unpackage(image);
        state.ResumeTiming();
        for (int i = n - 1; i >= 0; --i) {
            if (fw.removeFileItem(200, nameOf(i)) != 0)
                state.SkipWithError("no such item");
        }
        fw.package();
    }
    state.SetComplexityN(n);
}

void BM_RemoveByRow(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QByteArray image = imageWith(n);
    for (auto _ : state) {
        state.PauseTiming();
        zr_fw fw;
        fw.unpackage(image);
        state.ResumeTiming();
        for (int row = 32 + n - 1; row >= 32; --row) {
            const zr_fw::ItemPlace place = fw.placeOfRow(row);
            if (!place.isValid())
                state.SkipWithError("no such row");
            else
                fw.removeItemAt(place);
        }
        fw.package();
    }
    state.SetComplexityN(n);
}

} // namespace

BENCHMARK(BM_Add)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_RemoveByName)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_RemoveByRow)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
