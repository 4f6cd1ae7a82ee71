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
    // The buffer within a 16 MiB mapping that starts on a huge-page
    // boundary, and the range that gets the advice: the small pages the
    // buffer lies on, so that a buffer malloc mapped on its own stays one
    // mapping (advice on part of a mapping splits it).
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("advisedFrom"); // -1: none
    QTest::addColumn<int>("advisedTo");

    const int MiB = 1024 * 1024;
    const int page = int(::sysconf(_SC_PAGESIZE));
    QTest::newRow("whole pages") << 2 * MiB << 8 * MiB << 2 * MiB << 10 * MiB;
    QTest::newRow("malloc header before the data") << 40 << 9 * MiB << 0 << 9 * MiB + page;
    QTest::newRow("ends inside pages") << MiB + 1 << 4 * MiB + page << MiB << 5 * MiB + 2 * page;
    QTest::newRow("below the minimum") << 2 * MiB << 2 * MiB - 1 << -1 << -1;
}

void tst_zr_platform::adviseLargeBuffer()
{
    QFETCH(int, start);
    QFETCH(int, size);
    QFETCH(int, advisedFrom);
    QFETCH(int, advisedTo);

    const quintptr MiB = 1024 * 1024;
    const size_t span = 18 * MiB;
    void *mapping = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(mapping != MAP_FAILED);
    const quintptr base = (reinterpret_cast<quintptr>(mapping) + 2 * MiB - 1) & ~(2 * MiB - 1);

    const bool advised = zr_platform::adviseLargeBuffer(reinterpret_cast<char *>(base + start), size_t(size));
    const auto ranges = advisedRanges(base, base + 16 * MiB);
    ::munmap(mapping, span);

    if (advisedFrom < 0) {
        QVERIFY(!advised);
        QVERIFY(ranges.isEmpty());
        return;
    }
    if (!advised)
        QSKIP("the kernel takes no huge-page advice");
    QCOMPARE(ranges.size(), 1);
    QCOMPARE(ranges.first().first, base + advisedFrom);
    QCOMPARE(ranges.first().second, base + advisedTo);
}

QTEST_GUILESS_MAIN(tst_zr_platform)
#include "tst_zr_platform.moc"
