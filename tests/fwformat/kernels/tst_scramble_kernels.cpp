#include "zr_scramble_kernels.h"

#include <QtTest>

#include <cstdint>
#include <random>
#include <vector>

using namespace zr_kernels;

Q_DECLARE_METATYPE(zr_kernels::ScrambleRunFunction)
// Where size_t is 32 bits wide the two kernel kinds share one type.
#if SIZE_MAX > UINT32_MAX
Q_DECLARE_METATYPE(zr_kernels::ScrambleBlocksFunction)
#endif

namespace {

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto &b : bytes)
        b = std::uint8_t(rng());
    return bytes;
}

const std::uint16_t kKeys[] = {0x0000, 0x0001, 0x00FF, 0x8000, 0xA5C3, 0xFFFF};
// Addresses include the 32-bit wrap for the block form and unaligned starts.
const std::uint32_t kAddresses[] = {0, 4, 0x13, 0x1000, 0x7FFFFFF3, 0xFFFFFF00, 0xFFFFFFE0, 0xFFFFFFFC, 0xFFFFFFFF};

} // namespace

class TestScrambleKernels : public QObject
{
    Q_OBJECT

private:
    void addKernelRows()
    {
        QTest::addColumn<ScrambleRunFunction>("run");
        QTest::addColumn<ScrambleBlocksFunction>("blocks");
        for (const ScrambleKernel &k : scrambleKernels())
            QTest::newRow(k.name) << k.run << k.blocks;
        QTest::newRow("dispatch") << &scrambleRun << &scrambleBlocks;
    }

private slots:
    void initTestCase()
    {
        QStringList ran;
        for (const ScrambleKernel &k : scrambleKernels())
            ran << QString::fromLatin1(k.name);
        qInfo("Scramble kernels run: %s", qPrintable(ran.join(", ")));
    }

    // Fixed points of the definition, held against the reference too so the
    // yardstick itself is checked.
    void knownKeystreams()
    {
        std::uint8_t zeros[64] = {};
        scrambleRunReference(0, zeros, sizeof zeros, 0);
        QCOMPARE(std::vector<std::uint8_t>(zeros, zeros + 64), std::vector<std::uint8_t>(64, 0));

        std::uint8_t two[2] = {};
        scrambleRunReference(0x8000, two, 2, 0);
        QCOMPARE(two[0], std::uint8_t(0x00));
        QCOMPARE(two[1], std::uint8_t(0x21));

        // Byte 32 of a block-form buffer starts a new block keyed K ^ 8.
        std::uint8_t block[33] = {};
        scrambleBlocksReference(0x1234, block, 0, sizeof block);
        QCOMPARE(block[32], std::uint8_t(0x1234 ^ 8));
        std::uint8_t run[32] = {};
        scrambleRunReference(0x1234, run, sizeof run, 0);
        QVERIFY(std::equal(run, run + 32, block));
    }

    void runForm_data() { addKernelRows(); }
    void runForm()
    {
        QFETCH(ScrambleRunFunction, run);
        const std::vector<std::uint8_t> source = randomBytes(200 + 8, 10);
        for (std::uint16_t key : kKeys) {
            for (std::uint32_t address : kAddresses) {
                for (std::size_t offset : {0, 3}) {
                    for (std::size_t length = 0; length <= 200; ++length) {
                        std::vector<std::uint8_t> want = source;
                        std::vector<std::uint8_t> got = source;
                        scrambleRunReference(key, want.data() + offset, length, address);
                        run(key, got.data() + offset, length, address);
                        if (got != want)
                            QFAIL(qPrintable(QStringLiteral("key %1 address %2 offset %3 length %4")
                                                 .arg(key, 0, 16).arg(address, 0, 16).arg(offset).arg(length)));
                    }
                }
            }
        }
    }

    void blockForm_data() { addKernelRows(); }
    void blockForm()
    {
        QFETCH(ScrambleBlocksFunction, blocks);
        const std::vector<std::uint8_t> source = randomBytes(200 + 8, 11);
        for (std::uint16_t key : kKeys) {
            for (std::uint32_t address : kAddresses) {
                for (std::size_t offset : {0, 5}) {
                    for (std::size_t length = 0; length <= 200; ++length) {
                        std::vector<std::uint8_t> want = source;
                        std::vector<std::uint8_t> got = source;
                        scrambleBlocksReference(key, want.data() + offset, address, length);
                        blocks(key, got.data() + offset, address, length);
                        if (got != want)
                            QFAIL(qPrintable(QStringLiteral("key %1 address %2 offset %3 length %4")
                                                 .arg(key, 0, 16).arg(address, 0, 16).arg(offset).arg(length)));
                    }
                }
            }
        }
    }

    // Long buffers run the register through many periods and the block
    // address through the 32-bit wrap; applying twice restores the data.
    void longBuffersAndInvolution_data() { addKernelRows(); }
    void longBuffersAndInvolution()
    {
        QFETCH(ScrambleRunFunction, run);
        QFETCH(ScrambleBlocksFunction, blocks);
        const std::vector<std::uint8_t> source = randomBytes((2u << 20) + 19, 12);
        const std::uint32_t nearWrap = 0xFFFFFFFFu - (1u << 20);
        for (std::uint32_t address : {0u, 0x20000u, nearWrap}) {
            std::vector<std::uint8_t> want = source;
            std::vector<std::uint8_t> got = source;
            scrambleRunReference(0x5A17, want.data(), want.size(), address);
            run(0x5A17, got.data(), got.size(), address);
            QVERIFY(got == want);
            run(0x5A17, got.data(), got.size(), address);
            QVERIFY(got == source);

            want = source;
            got = source;
            scrambleBlocksReference(0xC0DE, want.data(), address, want.size());
            blocks(0xC0DE, got.data(), address, got.size());
            QVERIFY(got == want);
            blocks(0xC0DE, got.data(), address, got.size());
            QVERIFY(got == source);
        }
    }
};

QTEST_APPLESS_MAIN(TestScrambleKernels)
#include "tst_scramble_kernels.moc"
