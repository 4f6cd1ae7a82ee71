#include "zr_platform_console.h"
#include "zr_platform_thread.h"

#include <QThread>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

class tst_zr_platform : public QObject
{
    Q_OBJECT

private slots:
    void attachParentConsoleLeavesStreamsAlone();
    void threadIdIsPerThread();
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

QTEST_GUILESS_MAIN(tst_zr_platform)
#include "tst_zr_platform.moc"
