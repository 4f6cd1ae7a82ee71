/*
 * Checks each scramble kernel by running it and a reference implementation on equal copies of the
 * same bytes and comparing the whole buffers. A row name from addKernelRows goes through
 * listedKernel to a pair of functions, one for the run form and one for the block form; when no
 * such kernel is listed, cpuRuns decides whether the row fails or is skipped. The reference itself
 * is first held against a few fixed keystream values. The tests share no mutable state, so they
 * can run in any order.
 */
#include "zr_scramble_kernels.h"

#include <QtTest>

#include <cstdint>
#include <random>
#include <vector>

using namespace zr_kernels;

namespace {

// The seed is fixed and the standard defines the output of mt19937, so a failing key, address and
// length can be reproduced on another run.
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

// Whether this CPU has what a kernel needs, asked of the CPU here rather
// than of the kernels' own checks: a kernel the CPU could run but the list
// leaves out fails instead of passing untested.
bool cpuRuns(const QString &kernel)
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    // Gathers the CPU features that the __builtin_cpu_supports calls below read.
    __builtin_cpu_init();
    if (kernel == QLatin1String("avx2"))
        return __builtin_cpu_supports("avx2");
    if (kernel == QLatin1String("avx512"))
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f");
#endif
    // With other compilers or architectures only this line is left, so missing vector kernels are
    // skipped there, while a missing "table" still fails. A name not known here also returns
    // false, and its row would be skipped, not failed.
    return kernel == QLatin1String("table") || kernel == QLatin1String("dispatch");
}

// Returns false and leaves *kernel untouched when the name is not listed. "dispatch" is no list
// entry: it is put together here from the public entry points, so they face the same tests as the
// single kernels.
bool listedKernel(const QString &name, ScrambleKernel *kernel)
{
    if (name == QLatin1String("dispatch")) {
        *kernel = {"dispatch", &scrambleRun, &scrambleBlocks};
        return true;
    }
    for (const ScrambleKernel &k : scrambleKernels()) {
        if (name == QLatin1String(k.name)) {
            *kernel = k;
            return true;
        }
    }
    return false;
}

} // namespace

// The row's kernel; one the CPU lacks is skipped, saying so.
#define FETCH_SCRAMBLE_KERNEL(kernel)                                                                            \
    QFETCH(QString, name);                                                                                       \
    ScrambleKernel kernel{};                                                                                     \
    if (!listedKernel(name, &kernel)) {                                                                          \
        QVERIFY2(!cpuRuns(name), qPrintable(name + " is not listed, but this CPU runs it"));                     \
        QSKIP(qPrintable("the CPU lacks what the " + name + " kernel needs"));                                   \
    }

// One row per kernel, plus the dispatcher, skipped where the CPU lacks it.
class TestScrambleKernels : public QObject
{
    Q_OBJECT

private:
    void addKernelRows()
    {
        QTest::addColumn<QString>("name");
        // Only names given here are tested. A new kernel needs a row here and a case in cpuRuns,
        // spelled as in its list entry.
        for (const char *name : {"table", "avx512", "avx2", "dispatch"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

private slots:
    // Fixed points of the definition, held against the reference too so the
    // yardstick itself is checked.
    void knownKeystreams()
    {
        // Scrambling zeros leaves the bare keystream in the buffer, so the expected values can be
        // read off directly. Key 0 gives zeros only, which is why the other tests need further
        // keys.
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
        // The block key changes with the offset divided by 4: 32 / 4 = 8, so the low byte is 0x34
        // ^ 0x08 = 0x3C.
        QCOMPARE(block[32], std::uint8_t(0x1234 ^ 8));
        std::uint8_t run[32] = {};
        scrambleRunReference(0x1234, run, sizeof run, 0);
        // At address 0 the first block's key is the plain key, so its 32 bytes match the run form.
        QVERIFY(std::equal(run, run + 32, block));
    }

    void runForm_data() { addKernelRows(); }
    void runForm()
    {
        FETCH_SCRAMBLE_KERNEL(kernel)
        const ScrambleRunFunction run = kernel.run;
        // The 8 spare bytes leave room for the start offset. Since whole vectors are compared, a
        // write before the start or past the length also shows up as a difference.
        const std::vector<std::uint8_t> source = randomBytes(200 + 8, 10);
        for (std::uint16_t key : kKeys) {
            for (std::uint32_t address : kAddresses) {
                for (std::size_t offset : {0, 3}) {
                    // Starts at 0 so that an empty run must change nothing, and covers every tail
                    // length a vector loop can leave.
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
        FETCH_SCRAMBLE_KERNEL(kernel)
        const ScrambleBlocksFunction blocks = kernel.blocks;
        const std::vector<std::uint8_t> source = randomBytes(200 + 8, 11);
        for (std::uint16_t key : kKeys) {
            for (std::uint32_t address : kAddresses) {
                for (std::size_t offset : {0, 5}) {
                    for (std::size_t length = 0; length <= 200; ++length) {
                        std::vector<std::uint8_t> want = source;
                        std::vector<std::uint8_t> got = source;
                        // The block form takes the address before the length, the run form the
                        // other way round. Both are integers, so a swap would compile.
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
        FETCH_SCRAMBLE_KERNEL(kernel)
        const ScrambleRunFunction run = kernel.run;
        const ScrambleBlocksFunction blocks = kernel.blocks;
        const std::vector<std::uint8_t> source = randomBytes((2u << 20) + 19, 12);
        // This is 0xFFEFFFFF, so the address wraps to 0 after 0x100001 bytes, about halfway
        // through the buffer.
        const std::uint32_t nearWrap = 0xFFFFFFFFu - (1u << 20);
        for (std::uint32_t address : {0u, 0x20000u, nearWrap}) {
            std::vector<std::uint8_t> want = source;
            std::vector<std::uint8_t> got = source;
            scrambleRunReference(0x5A17, want.data(), want.size(), address);
            run(0x5A17, got.data(), got.size(), address);
            // Comes before the second pass because a kernel that did nothing would also give back
            // the source.
            QVERIFY(got == want);
            run(0x5A17, got.data(), got.size(), address);
            QVERIFY(got == source);

            // want still holds the run-form result and must be reset before the block form is
            // checked.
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
