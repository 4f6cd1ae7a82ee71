// The progress line: drawn in place on a terminal once the work has taken
// long enough, cleared at the end, and never written anywhere else.
#include "zr_progress.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

class tst_zr_progress : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
};

void tst_zr_progress::lines_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<int>("showAfterMs");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("a pipe or a file: nothing") << false << 0 << QByteArray();
    QTest::newRow("a short run: nothing") << true << 60000 << QByteArray();
    // Each update past the first is within the redraw interval, so only the
    // first and the last (done) are drawn; the end blanks the line.
    QTest::newRow("a terminal") << true << 0
                                << QByteArray("\rtool: 25% (64 of 256 MiB)"
                                              "\rtool: 100% (256 of 256 MiB)"
                                              "\r                           \r");
}

void tst_zr_progress::lines()
{
    QFETCH(bool, terminal);
    QFETCH(int, showAfterMs);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stream")));
    FILE *stream = std::fopen(path.constData(), "w+b");
    QVERIFY(stream);
    {
        const qint64 MiB = 1024 * 1024;
        ZR_Progress progress(QStringLiteral("tool"), stream, terminal, showAfterMs);
        progress.update(64 * MiB, 256 * MiB);
        progress.update(128 * MiB, 256 * MiB);
        progress.update(256 * MiB, 256 * MiB);
    }
    std::fclose(stream);
    QFile written(dir.filePath(QStringLiteral("stream")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expected);
}

QTEST_GUILESS_MAIN(tst_zr_progress)
#include "tst_zr_progress.moc"
