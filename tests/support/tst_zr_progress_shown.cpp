// Whatever prints a line clears the progress line first: clearShown()
// blanks the line that shows now, and only that.
#include "zr_progress.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

class tst_zr_progress_shown : public QObject
{
    Q_OBJECT

private slots:
    void clearsTheLineShown_data();
    void clearsTheLineShown();
};

void tst_zr_progress_shown::clearsTheLineShown_data()
{
    QTest::addColumn<int>("showAfterMs");
    QTest::addColumn<bool>("finishFirst");
    QTest::addColumn<bool>("clearWhileThere"); // else only once the progress is gone
    QTest::addColumn<QByteArray>("expected");
    const QByteArray drawn("\rtool: 50% (1 of 2 MiB)");
    const QByteArray blanked = "\r" + QByteArray(drawn.size() - 1, ' ') + "\r";
    QTest::newRow("a line shows: blanked") << 0 << false << true << drawn + blanked;
    // Blanked once: the next print finds nothing to clear.
    QTest::newRow("finished before") << 0 << true << true << drawn + blanked;
    QTest::newRow("nothing shown yet") << 60000 << false << true << QByteArray();
    // The progress blanks its line as it goes, and is no longer there to clear.
    QTest::newRow("the progress gone") << 0 << false << false << drawn + blanked;
}

void tst_zr_progress_shown::clearsTheLineShown()
{
    QFETCH(int, showAfterMs);
    QFETCH(bool, finishFirst);
    QFETCH(bool, clearWhileThere);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stream")));
    FILE *stream = std::fopen(path.constData(), "w+b");
    QVERIFY(stream);
    {
        const qint64 MiB = 1024 * 1024;
        ZR_Progress progress(QStringLiteral("tool"), stream, true, showAfterMs);
        progress.update(MiB, 2 * MiB);
        if (finishFirst)
            progress.finish();
        if (clearWhileThere) {
            ZR_Progress::clearShown();
            ZR_Progress::clearShown();
        }
    }
    ZR_Progress::clearShown();
    std::fclose(stream);
    QFile written(dir.filePath(QStringLiteral("stream")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expected);
}

QTEST_GUILESS_MAIN(tst_zr_progress_shown)
#include "tst_zr_progress_shown.moc"
