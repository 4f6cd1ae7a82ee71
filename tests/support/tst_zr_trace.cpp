/*
 * Drives ZR_TRACE in three ways and checks the log that results: by emitting its trace signal
 * directly, by calling traceEnter() and traceReturn(), and through the ZR_TRACE_FUNC and ZR_RETURN
 * macros on the shared object that zrTrace() gives. The log has a relative name, so init() moves
 * the process into a fresh temporary folder before a test runs and cleanup() moves it back.
 * recordTexts() checks and strips the thread id and time, which vary between runs, leaving texts
 * that can be compared. The traced helpers leave the lines of their return statements in
 * returnLine, which globalConvention() reads after calling them.
 */
#include "zr_trace.h"

#include "zr_platform_thread.h"
#include "unprivileged_user.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString logName = QStringLiteral("trace_log.txt");

// A log that cannot be opened reads as empty, so this cannot tell a missing log from one without
// records; the tests that need the difference ask QFileInfo.
QByteArray logContent()
{
    QFile file(logName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The record texts of the log, each line checked for its frame: CR LF
// endings, this thread's id in lower-case hex and a decimal time.
QStringList recordTexts(const QByteArray &log)
{
    // The id is taken as 32 unsigned bits, so one with its top bit set still gives at most eight
    // hex digits. The records must have been made on the thread that calls this function.
    const QString tid = QString::number(quint32(zr_platform::currentThreadId()), 16);
    // The first group keeps leading tabs, so the indentation is compared as part of the text.
    const QRegularExpression frame(QStringLiteral("^(.*) tid:0x%1 time:-?[0-9]+$").arg(tid));
    QStringList texts;
    int start = 0;
    while (start < log.size()) {
        const int end = log.indexOf("\r\n", start);
        // Without a closing CR LF the length is -1, which takes the rest of the log, so the
        // failure message can show the unfinished line.
        const QByteArray line = log.mid(start, end < 0 ? -1 : end - start);
        if (end < 0 || line.contains('\n') || line.contains('\r')) {
            // qFail() marks the test as failed but does not leave the function. QFAIL would return
            // without a value, which does not compile here, hence the explicit return.
            QTest::qFail(qPrintable("line not ended by CR LF: " + QString::fromUtf8(line)), __FILE__, __LINE__);
            return texts;
        }
        const QRegularExpressionMatch match = frame.match(QString::fromUtf8(line));
        if (!match.hasMatch()) {
            QTest::qFail(qPrintable("bad record line: " + QString::fromUtf8(line)), __FILE__, __LINE__);
            return texts;
        }
        texts << match.captured(1);
        // Steps over the two bytes of CR LF: for a text of one byte at 0, end is 1 and the next
        // line starts at 3.
        start = end + 2;
    }
    return texts;
}

// Traced operations following the convention; each stores the line of its
// return statement so that the records can be checked against it.
int returnLine[5];

// Gives -1 for a negative x, otherwise 1 or 0 for x > 5. The records show those numbers: 9 is
// logged as "returns 1" and 1 as "returns 0".
int tracedValue(int x)
{
    ZR_TRACE_FUNC("tst_zr_trace::tracedValue");
    if (x < 0) {
        // The assignment and the macro must share one source line. Split over two, __LINE__ would
        // differ from the line the record names and globalConvention() would fail.
        returnLine[0] = __LINE__; ZR_RETURN(-1);
    }
    returnLine[1] = __LINE__; ZR_RETURN(x > 5);
}

// Calls another traced function, so that its two records must appear one tab deeper between this
// function's own two.
void tracedVoid()
{
    ZR_TRACE_FUNC("tst_zr_trace::tracedVoid");
    tracedValue(1);
    returnLine[2] = __LINE__; ZR_RETURN_VOID();
}

QStringList tracedList()
{
    ZR_TRACE_FUNC("tst_zr_trace::tracedList");
    // For a value that is not a plain number the record says "returns var" and not the value.
    returnLine[3] = __LINE__; ZR_RETURN_VAR(QStringList{QStringLiteral("a")});
}

int tracedNonAscii()
{
    // The name stands here in its own characters, while globalConvention() spells the same name as
    // UTF-8 escapes. The two agree only if the literal is taken as UTF-8.
    ZR_TRACE_FUNC("读取::长度");
    returnLine[4] = __LINE__; ZR_RETURN(7);
}

} // namespace

class tst_zr_trace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordLine_data();
    void recordLine();
    void indentationByDepth_data();
    void indentationByDepth();
    void firstRecordEmptiesLogLaterAppend();
    void unopenableLog_data();
    void unopenableLog();
    void globalConvention();

private:
    // Held by pointer so that init() can make a new folder for each run and cleanup() decides when
    // it is removed.
    QScopedPointer<QTemporaryDir> tmp;
    QString savedCwd;
};

void tst_zr_trace::init()
{
    tmp.reset(new QTemporaryDir);
    QVERIFY(tmp->isValid());
    savedCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tmp->path()));
}

// The order matters: the process leaves the folder first, since some systems refuse to remove a
// current directory. The owner's write permission, taken away by unopenableLog(), then comes back,
// without which the contents could not be deleted.
void tst_zr_trace::cleanup()
{
    QDir::setCurrent(savedCwd);
    QFile::setPermissions(tmp->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    tmp.reset();
}

void tst_zr_trace::recordLine_data()
{
    QTest::addColumn<qint32>("threadId");
    QTest::addColumn<qint32>("time");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    // 6700 is 0x1a2c: 1 * 4096 + 10 * 256 + 2 * 16 + 12. The hex has no leading zeros.
    QTest::newRow("thread id in lower-case hex") << 6700 << 42 << "---> a::b function enter"
                                                 << QByteArray("---> a::b function enter tid:0x1a2c time:42\r\n");
    // As a qint32 this id is negative; the log must still show its 32 bits as an unsigned number.
    QTest::newRow("full 32-bit thread id") << qint32(0xdeadbeef) << 0 << "x"
                                           << QByteArray("x tid:0xdeadbeef time:0\r\n");
    QTest::newRow("negative time after midnight") << 1 << -86000000 << "\t<--- a::b returns in 7"
                                                  << QByteArray("\t<--- a::b returns in 7 tid:0x1 time:-86000000\r\n");
    QTest::newRow("non-ASCII text as UTF-8")
        << 255 << 5 << QString::fromUtf8("---> \xe8\xaf\xbb\xe5\x8f\x96::f function enter")
        << QByteArray("---> \xe8\xaf\xbb\xe5\x8f\x96::f function enter tid:0xff time:5\r\n");
}

void tst_zr_trace::recordLine()
{
    QFETCH(qint32, threadId);
    QFETCH(qint32, time);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);

    ZR_TRACE trace;
    QSignalSpy errors(&trace, &ZR_TRACE::sendErrorMessage);
    ZR_TRACE_ITEM item;
    item.threadId = threadId;
    item.time = time;
    item.text = text;
    // Emitting the signal by hand goes round traceEnter() and its indentation and lets the test
    // fix the thread id and time. The log is read right after, so the record must be on file when
    // emit returns.
    emit trace.trace(item);

    QCOMPARE(logContent(), expected);
    QVERIFY(trace.traceEnabled()); // a successful opening switches tracing on
    QCOMPARE(errors.count(), 0);
}

void tst_zr_trace::indentationByDepth_data()
{
    // Steps: "E:<name>" is traceEnter(name), "R:<text>" is traceReturn(text).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("finalDepth");

    QTest::newRow("nested call")
        << QStringList{"E:a::outer", "E:a::inner", "R:a::inner returns 1 in 10", "R:a::outer returns var in 20"}
        << QStringList{"---> a::outer function enter", "\t---> a::inner function enter",
                       "\t<--- a::inner returns 1 in 10", "<--- a::outer returns var in 20"}
        << 0;
    QTest::newRow("three levels")
        << QStringList{"E:a", "E:b", "E:c", "R:c returns in 3", "R:b returns in 2", "R:a returns in 1"}
        << QStringList{"---> a function enter", "\t---> b function enter", "\t\t---> c function enter",
                       "\t\t<--- c returns in 3", "\t<--- b returns in 2", "<--- a returns in 1"}
        << 0;
    // The lost entry leaves the depth at 1, so the next call is written with one tab and the count
    // ends at 1, not 0.
    QTest::newRow("entry without return shifts later records")
        << QStringList{"E:lost", "E:next", "R:next returns in 5"}
        << QStringList{"---> lost function enter", "\t---> next function enter", "\t<--- next returns in 5"}
        << 1;
    // Two returns take the depth from 0 to -2; the entry of z raises it to -1 and its return
    // brings it back to -2. Below zero no tabs are written, but the count goes on.
    QTest::newRow("negative depth has no indentation")
        << QStringList{"R:x returns in 1", "R:y returns in 2", "E:z", "R:z returns 0 in 3"}
        << QStringList{"<--- x returns in 1", "<--- y returns in 2", "---> z function enter", "<--- z returns 0 in 3"}
        << -2;
}

void tst_zr_trace::indentationByDepth()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QFETCH(int, finalDepth);

    ZR_TRACE trace;
    trace.setTraceEnabled(true);
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("E:")))
            trace.traceEnter(step.mid(2));
        else
            trace.traceReturn(step.mid(2));
    }

    QCOMPARE(recordTexts(logContent()), expected);
    QCOMPARE(trace.depth(), finalDepth);
}

void tst_zr_trace::firstRecordEmptiesLogLaterAppend()
{
    {
        // The block closes the file before tracing starts. Were any of the old bytes left,
        // recordTexts() would reject them, as they have no record frame.
        QFile stale(logName);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(10000, 'S'));
    }

    ZR_TRACE trace;
    trace.setTraceEnabled(true);
    trace.traceEnter(QStringLiteral("first"));
    QCOMPARE(recordTexts(logContent()), QStringList{"---> first function enter"});

    trace.traceReturn(QStringLiteral("first returns in 9"));
    QCOMPARE(recordTexts(logContent()), (QStringList{"---> first function enter", "<--- first returns in 9"}));
}

void tst_zr_trace::unopenableLog_data()
{
    QTest::addColumn<bool>("logIsDirectory");

    QTest::newRow("log name is a directory") << true;
    QTest::newRow("current dir not writable") << false;
}

void tst_zr_trace::unopenableLog()
{
    QFETCH(bool, logIsDirectory);
    if (logIsDirectory) {
        QVERIFY(QDir().mkdir(logName));
    } else {
        // This branch replaces the rest of the test: the child repeats this one row as another
        // user, and its outcome becomes the outcome here.
        if (unprivileged_user::isRoot()) {
            // Root writes whatever the permissions: the case runs as nobody.
            const unprivileged_user::ChildRun child
                = unprivileged_user::rerunAsNobody(tmp->path(), QTest::currentTestFunction(), QTest::currentDataTag());
            QVERIFY2(child.passed, qPrintable(child.output));
            return;
        }
#ifdef Q_OS_WIN
        QSKIP("POSIX only: a folder's permissions do not keep its owner from writing there on Windows");
#endif
        // Read and execute stay, so the folder can still be used as the current one; without write
        // permission no new file can be made in it.
        QVERIFY(QFile::setPermissions(tmp->path(), QFile::ReadOwner | QFile::ExeOwner));
        QFile probe(QStringLiteral("probe"));
        if (probe.open(QIODevice::WriteOnly))
            QSKIP("permissions are not enforced for this user");
    }
    // Fails on the same name just before the trace does, so the expected error code and text come
    // from the system and need not be spelled out for each platform.
    QFile reference(logName);
    QVERIFY(!reference.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Truncate));

    ZR_TRACE trace;
    QSignalSpy errors(&trace, &ZR_TRACE::sendErrorMessage);
    QSignalSpy records(&trace, &ZR_TRACE::trace);
    trace.setTraceEnabled(true);
    trace.traceEnter(QStringLiteral("a::b"));

    // The record signal is still emitted once. The failed opening then switches tracing off and
    // reports a single error.
    QCOMPARE(records.count(), 1);
    QVERIFY(!trace.traceEnabled());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(),
             QStringLiteral("ZR_TRACE module internal error: Failed to open log file - trace_log.txt, "
                            "error code:%1, error message:%2")
                 .arg(int(reference.error()))
                 .arg(reference.errorString()));
    // Guards the comparison above: with a code of 0 it could hold without any real error behind
    // it.
    QVERIFY(int(reference.error()) > 0);
    QVERIFY(!QFileInfo(logName).isFile());
}

void tst_zr_trace::globalConvention()
{
    ZR_TRACE &trace = zrTrace();
    QSignalSpy records(&trace, &ZR_TRACE::trace);
    trace.setTraceEnabled(false);
    // The shared object outlives this test, so its depth is compared with where it started. The
    // other tests trace through objects of their own and leave it alone.
    const qint32 startDepth = trace.depth();

    // Off: the operations run, but no record is made and no log appears.
    QCOMPARE(tracedValue(-1), -1);
    tracedVoid();
    QCOMPARE(tracedList(), QStringList{"a"});
    QCOMPARE(records.count(), 0);
    QCOMPARE(trace.depth(), startDepth);
    QVERIFY(!QFileInfo::exists(logName));

    trace.setTraceEnabled(true);
    QCOMPARE(tracedValue(-1), -1);
    QCOMPARE(tracedValue(9), 1);
    tracedVoid();
    QCOMPARE(tracedList(), QStringList{"a"});
    QCOMPARE(tracedNonAscii(), 7);
    trace.setTraceEnabled(false);

    // The two returns of tracedValue() must lie on different lines, or the records could not show
    // which one was taken.
    QVERIFY(returnLine[0] != returnLine[1]);
    const QString value = QStringLiteral("tst_zr_trace::tracedValue");
    const QString nonAscii = QString::fromUtf8("\xe8\xaf\xbb\xe5\x8f\x96::\xe9\x95\xbf\xe5\xba\xa6");
    const QStringList expected{
        QStringLiteral("---> %1 function enter").arg(value),
        QStringLiteral("<--- %1 returns -1 in %2").arg(value).arg(returnLine[0]),
        QStringLiteral("---> %1 function enter").arg(value),
        QStringLiteral("<--- %1 returns 1 in %2").arg(value).arg(returnLine[1]),
        QStringLiteral("---> tst_zr_trace::tracedVoid function enter"),
        QStringLiteral("\t---> %1 function enter").arg(value),
        QStringLiteral("\t<--- %1 returns 0 in %2").arg(value).arg(returnLine[1]),
        QStringLiteral("<--- tst_zr_trace::tracedVoid returns in %1").arg(returnLine[2]),
        QStringLiteral("---> tst_zr_trace::tracedList function enter"),
        QStringLiteral("<--- tst_zr_trace::tracedList returns var in %1").arg(returnLine[3]),
        QStringLiteral("---> %1 function enter").arg(nonAscii),
        QStringLiteral("<--- %1 returns 7 in %2").arg(nonAscii).arg(returnLine[4]),
    };
    QCOMPARE(recordTexts(logContent()), expected);
    QCOMPARE(records.count(), expected.size());
    QCOMPARE(trace.depth(), startDepth);
}

QTEST_GUILESS_MAIN(tst_zr_trace)
#include "tst_zr_trace.moc"
