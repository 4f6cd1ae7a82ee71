#include "zr_crc16_kernels.h"

#include <QtTest>

#include <random>
#include <vector>

using namespace zr_kernels;

namespace {

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto &b : bytes)
        b = std::uint8_t(rng());
    return bytes;
}

// Whether this CPU has what a kernel needs, asked of the CPU here rather
// than of the kernels' own checks: a kernel the CPU could run but the list
// leaves out fails instead of passing untested.
bool cpuRuns(const QString &kernel)
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    const bool clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    const bool wide = clmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    if (kernel == QLatin1String("clmul"))
        return clmul;
    if (kernel == QLatin1String("vpclmul256"))
        return wide;
    if (kernel == QLatin1String("vpclmul512"))
        return wide && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
               && __builtin_cpu_supports("avx512vl");
#endif
    return kernel == QLatin1String("slice16") || kernel == QLatin1String("dispatch");
}

Crc16Function listedKernel(const QString &name)
{
    if (name == QLatin1String("dispatch"))
        return &crc16;
    for (const Crc16Kernel &k : crc16Kernels()) {
        if (name == QLatin1String(k.name))
            return k.function;
    }
    return nullptr;
}

} // namespace

// The row's kernel; one the CPU lacks is skipped, saying so.
#define FETCH_CRC_KERNEL(crc)                                                                                    \
    QFETCH(QString, name);                                                                                       \
    const Crc16Function crc = listedKernel(name);                                                                \
    if (!crc) {                                                                                                  \
        QVERIFY2(!cpuRuns(name), qPrintable(name + " is not listed, but this CPU runs it"));                     \
        QSKIP(qPrintable("the CPU lacks what the " + name + " kernel needs"));                                   \
    }

// Every kernel, plus the dispatcher, is held against the bit-at-a-time
// definition: one row per kernel, skipped where the CPU lacks it.
class TestCrc16Kernels : public QObject
{
    Q_OBJECT

private:
    // A few MiB of data and their reference CRCs, computed once for all rows.
    struct LongCase
    {
        std::size_t offset;
        std::size_t length;
        std::uint16_t initial;
        std::uint16_t want;
    };

    static const std::vector<std::uint8_t> &longData()
    {
        static const std::vector<std::uint8_t> data = randomBytes((3u << 20) + 77, 2);
        return data;
    }

    static const std::vector<LongCase> &longCases()
    {
        static const std::vector<LongCase> cases = [] {
            const std::vector<std::uint8_t> &data = longData();
            std::vector<LongCase> list;
            for (std::size_t offset : {0, 1, 7}) {
                for (std::uint16_t initial : {std::uint16_t(0), std::uint16_t(0x1D0F)}) {
                    const std::size_t length = data.size() - offset - (initial ? 5 : 0);
                    list.push_back({offset, length, initial, crc16Reference(initial, data.data() + offset, length)});
                }
            }
            return list;
        }();
        return cases;
    }

    void addKernelRows()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"slice16", "clmul", "vpclmul256", "vpclmul512", "dispatch"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

private slots:
    void checkValues_data() { addKernelRows(); }
    void checkValues()
    {
        FETCH_CRC_KERNEL(crc)
        const char *check = "123456789";
        QCOMPARE(crc(0, reinterpret_cast<const std::uint8_t *>(check), 9), std::uint16_t(0x31C3));
        QCOMPARE(crc(0, nullptr, 0), std::uint16_t(0));
        QCOMPARE(crc(0xBEEF, nullptr, 0), std::uint16_t(0xBEEF));
        // A long run of zeros from a zero register stays zero.
        const std::vector<std::uint8_t> zeros(4096, 0);
        QCOMPARE(crc(0, zeros.data(), zeros.size()), std::uint16_t(0));
    }

    // Every length across the kernels' thresholds (128, 256, 512 and the fold
    // rounds) at every 16-byte alignment, from a running register.
    void everyLengthAndOffset_data() { addKernelRows(); }
    void everyLengthAndOffset()
    {
        FETCH_CRC_KERNEL(crc)
        const std::vector<std::uint8_t> data = randomBytes(1100 + 16, 1);
        for (std::size_t offset = 0; offset < 16; ++offset) {
            for (std::uint16_t initial : {std::uint16_t(0), std::uint16_t(0x9E37 + offset)}) {
                // The reference grows one byte per length, so the yardstick
                // stays linear in the lengths covered.
                std::uint16_t want = initial;
                for (std::size_t length = 0; length <= 1100; ++length) {
                    const std::uint16_t got = crc(initial, data.data() + offset, length);
                    if (got != want)
                        QFAIL(qPrintable(QStringLiteral("offset %1 length %2: got %3, want %4")
                                             .arg(offset).arg(length).arg(got, 4, 16).arg(want, 4, 16)));
                    want = crc16Reference(want, data.data() + offset + length, 1);
                }
            }
        }
    }

    void longBuffers_data() { addKernelRows(); }
    void longBuffers()
    {
        FETCH_CRC_KERNEL(crc)
        const std::vector<std::uint8_t> &data = longData();
        for (const LongCase &c : longCases())
            QCOMPARE(crc(c.initial, data.data() + c.offset, c.length), c.want);
        // Long buffers start with the bytes up to a cache-line boundary: every
        // start within a line, around that length threshold.
        for (std::size_t offset = 0; offset < 64; ++offset) {
            for (std::size_t length : {std::size_t(4095), std::size_t(4096), 4097 + 61 * offset}) {
                if (crc(0x1D0F, data.data() + offset, length) != crc16Reference(0x1D0F, data.data() + offset, length))
                    QFAIL(qPrintable(QStringLiteral("offset %1 length %2").arg(offset).arg(length)));
            }
        }
    }

    // Computing a CRC in pieces, each call starting from the last result,
    // gives the CRC of the whole.
    void chainedCalls_data() { addKernelRows(); }
    void chainedCalls()
    {
        FETCH_CRC_KERNEL(crc)
        const std::vector<std::uint8_t> data = randomBytes(100000, 3);
        const std::uint16_t whole = crc16Reference(0, data.data(), data.size());
        for (std::size_t piece : {1, 15, 16, 17, 127, 128, 255, 256, 257, 513, 1000, 4099}) {
            std::uint16_t running = 0;
            for (std::size_t done = 0; done < data.size(); done += piece)
                running = crc(running, data.data() + done, std::min(piece, data.size() - done));
            QCOMPARE(running, whole);
        }
    }
};

QTEST_APPLESS_MAIN(TestCrc16Kernels)
#include "tst_crc16_kernels.moc"
