#include "zr_platform_console.h"
#include "zr_platform_memory.h"
#include "zr_platform_thread.h"

#include <QThread>
#include <QtTest>

#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Address ranges of this process's mappings inside [from, to) that carry
// the huge-page advice ("hg" in their VmFlags).
QList<QPair<quintptr, quintptr>> advisedRanges(quintptr from, quintptr to)
{
    QList<QPair<quintptr, quintptr>> ranges;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
        return ranges;
    quintptr begin = 0, end = 0;
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("VmFlags")) {
            bool ok1 = false, ok2 = false;
            const quintptr b = line.left(dash).toULongLong(&ok1, 16);
            const quintptr e = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            if (ok1 && ok2) {
                begin = b;
                end = e;
            }
        } else if (line.startsWith("VmFlags:") && line.split(' ').contains("hg") && begin < to && end > from) {
            ranges.append(qMakePair(qMax(begin, from), qMin(end, to)));
        }
    }
    return ranges;
}

} // namespace

class tst_zr_platform : public QObject
{
    Q_OBJECT

private slots:
    void attachParentConsoleLeavesStreamsAlone();
    void threadIdIsPerThread();
    void adviseLargeBuffer_data();
    void adviseLargeBuffer();
};

void tst_zr_platform::attachParentConsoleLeavesStreamsAlone()
{
    const int in = fileno(stdin);
    const int out = fileno(stdout);
    const int err = fileno(stderr);

    // A POSIX process already has its parent's terminal: nothing to attach.
    QVERIFY(!zr_platform::attachParentConsole());

    QCOMPARE(fileno(stdin), in);
    QCOMPARE(fileno(stdout), out);
    QCOMPARE(fileno(stderr), err);
}

void tst_zr_platform::threadIdIsPerThread()
{
    const qint32 mainId = zr_platform::currentThreadId();
    QCOMPARE(mainId, qint32(::getpid())); // the main thread's id is the process id on Linux
    QCOMPARE(zr_platform::currentThreadId(), mainId);

    qint32 workerId = 0;
    QScopedPointer<QThread> worker(QThread::create([&workerId] { workerId = zr_platform::currentThreadId(); }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QVERIFY(workerId > 0);
    QVERIFY(workerId != mainId);
}

void tst_zr_platform::adviseLargeBuffer_data()
{
    // The buffer within a 16 MiB mapping whose start is on a huge-page
    // boundary, in MiB plus a byte offset; the range that gets the advice.
    QTest::addColumn<int>("startMiB");
    QTest::addColumn<int>("startBytes");
    QTest::addColumn<int>("sizeMiB");
    QTest::addColumn<int>("sizeBytes");
    QTest::addColumn<int>("advisedFromMiB"); // -1: none
    QTest::addColumn<int>("advisedToMiB");

    QTest::newRow("aligned both ends") << 2 << 0 << 8 << 0 << 2 << 10;
    QTest::newRow("malloc header before the data") << 0 << 32 << 9 << 0 << 2 << 8;
    QTest::newRow("one huge page inside") << 1 << 4096 << 4 << 0 << 2 << 4;
    QTest::newRow("below the minimum, though aligned") << 2 << 0 << 3 << 0 << -1 << -1;
}

void tst_zr_platform::adviseLargeBuffer()
{
    QFETCH(int, startMiB);
    QFETCH(int, startBytes);
    QFETCH(int, sizeMiB);
    QFETCH(int, sizeBytes);
    QFETCH(int, advisedFromMiB);
    QFETCH(int, advisedToMiB);

    const quintptr MiB = 1024 * 1024;
    const size_t span = 18 * MiB;
    void *mapping = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(mapping != MAP_FAILED);
    const quintptr base = (reinterpret_cast<quintptr>(mapping) + 2 * MiB - 1) & ~(2 * MiB - 1);

    char *buffer = reinterpret_cast<char *>(base + startMiB * MiB + startBytes);
    const size_t size = size_t(sizeMiB) * MiB + sizeBytes;
    const bool advised = zr_platform::adviseLargeBuffer(buffer, size);
    const auto ranges = advisedRanges(base, base + 16 * MiB);
    ::munmap(mapping, span);

    if (advisedFromMiB < 0) {
        QVERIFY(!advised);
        QVERIFY(ranges.isEmpty());
        return;
    }
    if (!advised)
        QSKIP("the kernel takes no huge-page advice");
    QCOMPARE(ranges.size(), 1);
    QCOMPARE(ranges.first().first, base + advisedFromMiB * MiB);
    QCOMPARE(ranges.first().second, base + advisedToMiB * MiB);
}

QTEST_GUILESS_MAIN(tst_zr_platform)
#include "tst_zr_platform.moc"
