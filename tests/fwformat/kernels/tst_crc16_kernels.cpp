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

} // namespace

// Every kernel the CPU supports, plus the dispatcher, is held against the
// bit-at-a-time definition. Kernels the CPU lacks are not listed, so the test
// passes on any x86-64 (or other) machine.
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
        QTest::addColumn<quintptr>("kernel");
        for (const Crc16Kernel &k : crc16Kernels())
            QTest::newRow(k.name) << quintptr(k.function);
        QTest::newRow("dispatch") << quintptr(&crc16);
    }

    static Crc16Function fetchKernel(quintptr value) { return reinterpret_cast<Crc16Function>(value); }

private slots:
    // Says which kernels this run holds to the definition; the others are
    // not built for, or not run by, this CPU.
    void initTestCase()
    {
        QStringList ran;
        for (const Crc16Kernel &k : crc16Kernels())
            ran << QString::fromLatin1(k.name);
        QStringList lacking;
        for (const char *name : {"slice16", "clmul", "vpclmul256", "vpclmul512"}) {
            if (!ran.contains(QLatin1String(name)))
                lacking << QString::fromLatin1(name);
        }
        qInfo("CRC kernels run: %s; not run, the CPU lacks them: %s", qPrintable(ran.join(", ")),
              lacking.isEmpty() ? "none" : qPrintable(lacking.join(", ")));
    }

    void checkValues_data() { addKernelRows(); }
    void checkValues()
    {
        QFETCH(quintptr, kernel);
        const Crc16Function crc = fetchKernel(kernel);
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
        QFETCH(quintptr, kernel);
        const Crc16Function crc = fetchKernel(kernel);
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
        QFETCH(quintptr, kernel);
        const Crc16Function crc = fetchKernel(kernel);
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
        QFETCH(quintptr, kernel);
        const Crc16Function crc = fetchKernel(kernel);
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
