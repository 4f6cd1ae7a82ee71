// Verification of the integrity trailer on small fixture files.
#include "zr_integrity_check.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using zr_integrity::Result;
// QFETCH reads the expected column back through QVariant, which needs the enum known as a
// metatype.
Q_DECLARE_METATYPE(zr_integrity::Result)

class tst_ZR_IntegrityCheck : public QObject
{
    Q_OBJECT

private slots:
    void verifyFile_data();
    void verifyFile();
    void missingFileIsUnreadable();
    void largeFileHashedInChunks();
};

void tst_ZR_IntegrityCheck::verifyFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Result>("expected");

    // The explicit length 17 keeps the embedded NULs, and the split literal stops the E from being
    // read as a further hex digit of \x7f.
    const QByteArray qbaBody("\x7f" "ELF\0\0body bytes\xff", 17);
    const QByteArray qbaTrailer = zr_integrity::trailerFor(qbaBody);
    QByteArray qbaFlipped = qbaBody + qbaTrailer;
    // Turns the F (0x46) into G (0x47); length and trailer stay intact, so only the digest
    // comparison can notice.
    qbaFlipped[3] = char(qbaFlipped[3] ^ 1);
    QByteArray qbaBadDigit = qbaBody + qbaTrailer;
    // g is the first letter past the hex digits, so the trailer is not recognised at all:
    // MissingTrailer, not Mismatch.
    qbaBadDigit[qbaBadDigit.size() - 1] = 'g';

    QTest::newRow("intact") << qbaBody + qbaTrailer << Result::Passed;
    QTest::newRow("empty body") << zr_integrity::trailerFor({}) << Result::Passed;
    QTest::newRow("body byte flipped") << qbaFlipped << Result::Mismatch;
    // One extra byte moves the trailer away from the end of the file, where it has to be.
    QTest::newRow("byte appended") << qbaBody + qbaTrailer + 'x' << Result::MissingTrailer;
    QTest::newRow("no trailer") << qbaBody << Result::MissingTrailer;
    QTest::newRow("empty file") << QByteArray() << Result::MissingTrailer;
    QTest::newRow("trailer only, short") << qbaTrailer.mid(1) << Result::MissingTrailer;
    QTest::newRow("digest not hex") << qbaBadDigit << Result::MissingTrailer;
    QTest::newRow("digest upper case") << qbaBody + qbaTrailer.toUpper() << Result::MissingTrailer;
    QTest::newRow("trailer of other body") << qbaBody + zr_integrity::trailerFor("other")
                                           << Result::Mismatch;
    // Only the last trailer counts; the first is then part of the body that the second one covers.
    QTest::newRow("trailer appended twice")
        << qbaBody + qbaTrailer + zr_integrity::trailerFor(qbaBody + qbaTrailer)
        << Result::Passed;
}

void tst_ZR_IntegrityCheck::verifyFile()
{
    QFETCH(QByteArray, content);
    QFETCH(Result, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("program"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
    // Flushes the buffered bytes before verifyFile opens the file by name.
    file.close();

    QCOMPARE(zr_integrity::verifyFile(file.fileName()), expected);
}

void tst_ZR_IntegrityCheck::missingFileIsUnreadable()
{
    QTemporaryDir dir;
    QCOMPARE(zr_integrity::verifyFile(dir.filePath("none")), Result::Unreadable);
    // A directory exists but cannot be read as a file, so it gives the same result as a missing
    // one.
    QCOMPARE(zr_integrity::verifyFile(dir.path()), Result::Unreadable);
}

void tst_ZR_IntegrityCheck::largeFileHashedInChunks()
{
    // Several read chunks plus a partial one; a change in the last chunk
    // must still be seen.
    QByteArray qbaBody(3 * (1 << 20) + 12345, '\0');
    for (int i = 0; i < qbaBody.size(); ++i)
        qbaBody[i] = char(i * 7);
    QTemporaryDir dir;
    QFile file(dir.filePath("program"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(qbaBody + zr_integrity::trailerFor(qbaBody));
    file.close();
    QCOMPARE(zr_integrity::verifyFile(file.fileName()), Result::Passed);

    // ReadWrite keeps the existing content, where WriteOnly alone would truncate it.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The last body byte, index 3158072, holds 0x88 (56 * 7 mod 256), so writing 0x01 really
    // changes it and leaves the trailer after it alone.
    file.seek(qbaBody.size() - 1);
    file.write("\x01", 1);
    file.close();
    QCOMPARE(zr_integrity::verifyFile(file.fileName()), Result::Mismatch);
}

QTEST_APPLESS_MAIN(tst_ZR_IntegrityCheck)
#include "tst_zr_integrity_check.moc"
