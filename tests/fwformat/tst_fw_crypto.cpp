#include "zr_crypto.h"
#include "zr_key.h"

#include <QtTest>

// CRC-16/XMODEM, the keystream scrambler in both forms, and the key encoding.
class tst_fw_crypto : public QObject
{
    Q_OBJECT

private slots:
    void crc16_data();
    void crc16();
    void scrambleRun_data();
    void scrambleRun();
    void scrambleBlocksRestartEachBlock_data();
    void scrambleBlocksRestartEachBlock();
    void scrambleIsInvolution_data();
    void scrambleIsInvolution();
    void keyRoundTripAllKeys_data();
    void keyRoundTripAllKeys();
    void keyThreshold_data();
    void keyThreshold();
    void keyDecodeZeroSumFiller();
    void keyDecodeWrongLength_data();
    void keyDecodeWrongLength();
};

void tst_fw_crypto::crc16_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("expected");
    QTest::newRow("check value") << QByteArray("123456789") << 0x31C3;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0;
    QTest::newRow("A") << QByteArray("A") << 0x58E5;
    QTest::newRow("0xFF") << QByteArray(1, '\xFF') << 0x1EF0;
    QTest::newRow("0x80") << QByteArray(1, '\x80') << 0x9188;
}

void tst_fw_crypto::crc16()
{
    QFETCH(QByteArray, input);
    QFETCH(int, expected);
    QCOMPARE(int(zr_crypto::crc16(input)), expected);
    QCOMPARE(int(zr_crypto::crc16(input.constData(), input.size())), expected);
}

// Keystream by the definition: low byte of a CRC register clocked once per byte.
static QByteArray keystream(quint16 start, int length)
{
    QByteArray stream(length, '\0');
    quint16 r = start;
    for (int i = 0; i < length; ++i) {
        if (i > 0)
            r = (r & 0x8000) ? quint16((r << 1) ^ 0x1021) : quint16(r << 1);
        stream[i] = char(r & 0xFF);
    }
    return stream;
}

void tst_fw_crypto::scrambleRun_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QByteArray>("expectedStream");
    QTest::newRow("key 0 leaves bytes") << 0 << 0u << QByteArray(40, '\0');
    QTest::newRow("key 0x8000 gives 00 21") << 0x8000 << 0u << QByteArray::fromHex("0021");
    QTest::newRow("key 1") << 1 << 0u << QByteArray::fromHex("0102040810204080");
    QTest::newRow("address modifies key") << 0 << 0x4000u << keystream(0x1000, 64);
    QTest::newRow("key ^ address") << 0x1234 << 0x2000u << keystream(0x1234 ^ 0x800, 100);
    QTest::newRow("address high bits drop") << 0x00FF << 0xFFFFFFFCu << keystream(quint16(0x00FF ^ 0xFFFF), 10);
}

void tst_fw_crypto::scrambleRun()
{
    QFETCH(int, key);
    QFETCH(uint, address);
    QFETCH(QByteArray, expectedStream);
    QByteArray zeros(expectedStream.size(), '\0');
    zr_crypto::cd03_crc_encode(quint16(key), zeros.data(), zeros.size(), address);
    QCOMPARE(zeros.toHex(), expectedStream.toHex());
}

void tst_fw_crypto::scrambleBlocksRestartEachBlock_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<uint>("start");
    QTest::addColumn<int>("length");
    QTest::newRow("33 bytes from 0") << 0x4321 << 0u << 33;
    QTest::newRow("one block") << 0x4321 << 0u << 32;
    QTest::newRow("short") << 0xBEEF << 0u << 5;
    QTest::newRow("offset 0x2000") << 0x1234 << 0x2000u << 200;
    QTest::newRow("offset 0x400") << 0xFFFF << 0x400u << 96;
}

void tst_fw_crypto::scrambleBlocksRestartEachBlock()
{
    QFETCH(int, key);
    QFETCH(uint, start);
    QFETCH(int, length);
    QByteArray expected;
    for (int done = 0; done < length; done += 32) {
        const quint16 blockKey = quint16((key ^ ((start + quint32(done)) >> 2)) & 0xFFFF);
        expected += keystream(blockKey, qMin(32, length - done));
    }
    QByteArray zeros(length, '\0');
    zr_crypto::cd03_crc_encode(quint16(key), zeros.data(), start, zeros.size(), zr_crypto::BlockForm);
    QCOMPARE(zeros.toHex(), expected.toHex());
    if (start == 0 && length == 33) {
        // Byte 32 starts the second block: key K ^ 8.
        QCOMPARE(uchar(zeros.at(32)), uchar((key ^ 8) & 0xFF));
    }
}

void tst_fw_crypto::scrambleIsInvolution_data()
{
    QTest::addColumn<bool>("blockForm");
    QTest::addColumn<int>("key");
    QTest::addColumn<uint>("address");
    QTest::addColumn<int>("length");
    QTest::newRow("run") << false << 0x1234 << 0u << 1000;
    QTest::newRow("run with address") << false << 0xA5A5 << 0x12345678u << 77;
    QTest::newRow("blocks") << true << 0x1234 << 0x400u << 1000;
    QTest::newRow("blocks odd length") << true << 0x8000 << 0u << 65;
}

void tst_fw_crypto::scrambleIsInvolution()
{
    QFETCH(bool, blockForm);
    QFETCH(int, key);
    QFETCH(uint, address);
    QFETCH(int, length);
    QByteArray original(length, '\0');
    for (int i = 0; i < length; ++i)
        original[i] = char(i * 7 + 3);
    QByteArray bytes = original;
    for (int round = 0; round < 2; ++round) {
        if (blockForm)
            zr_crypto::cd03_crc_encode(quint16(key), bytes.data(), address, bytes.size(), zr_crypto::BlockForm);
        else
            zr_crypto::cd03_crc_encode(quint16(key), bytes.data(), bytes.size(), address);
        if (round == 0)
            QVERIFY(bytes != original);
    }
    QCOMPARE(bytes, original);
}

void tst_fw_crypto::keyRoundTripAllKeys_data()
{
    QTest::addColumn<int>("seed");
    QTest::newRow("seed 0") << 0;
    QTest::newRow("seed 1") << 1;
    QTest::newRow("seed 0xFFFF") << 0xFFFF;
}

void tst_fw_crypto::keyRoundTripAllKeys()
{
    QFETCH(int, seed);
    for (int key = 0; key <= 0xFFFF; ++key) {
        const QByteArray data = zr_key::keyToByteArrayData(quint16(key), quint16(seed));
        QCOMPARE(data.size(), 32);
        const quint16 decoded = zr_key::byteArrayDataToKey(data.constData(), data.size());
        if (decoded != key)
            QFAIL(qPrintable(QStringLiteral("key %1 decoded as %2").arg(key).arg(decoded)));
    }
    // Same key and seed, same bytes.
    QCOMPARE(zr_key::keyToByteArrayData(0x1234, quint16(seed)), zr_key::keyToByteArrayData(0x1234, quint16(seed)));
}

void tst_fw_crypto::keyThreshold_data()
{
    QTest::addColumn<int>("fillerSum");
    QTest::addColumn<int>("expected");
    QTest::newRow("0") << 0 << 85;
    QTest::newRow("16") << 16 << 85;
    QTest::newRow("17") << 17 << 17;
    QTest::newRow("223") << 223 << 223;
    QTest::newRow("224") << 224 << 170;
    QTest::newRow("255") << 255 << 170;
    QTest::newRow("256 wraps to 0") << 256 << 85;
    QTest::newRow("273 wraps to 17") << 273 << 17;
}

void tst_fw_crypto::keyThreshold()
{
    QFETCH(int, fillerSum);
    QFETCH(int, expected);
    uchar filler[16] = {};
    int remaining = fillerSum;
    for (int i = 0; i < 16 && remaining > 0; ++i) {
        filler[i] = uchar(qMin(remaining, 255));
        remaining -= filler[i];
    }
    QCOMPARE(zr_key::threshold(filler), expected);
}

void tst_fw_crypto::keyDecodeZeroSumFiller()
{
    // Filler all zero: threshold 85, so a code byte of 84 is a 1 bit and 85 a 0 bit.
    QByteArray data(32, '\0');
    const quint16 key = 0xA5C3;
    for (int i = 0; i < 16; ++i)
        data[16 + i] = char(((key >> i) & 1) ? 84 : 85);
    QCOMPARE(zr_key::byteArrayDataToKey(data.constData(), data.size()), key);
}

void tst_fw_crypto::keyDecodeWrongLength_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("31") << 31;
    QTest::newRow("33") << 33;
    QTest::newRow("0") << 0;
}

void tst_fw_crypto::keyDecodeWrongLength()
{
    QFETCH(int, length);
    // All-zero filler with all code bytes below the threshold would decode as 0xFFFF.
    QByteArray data(qMax(length, 32), '\0');
    QCOMPARE(zr_key::byteArrayDataToKey(data.constData(), length), quint16(0));
}

QTEST_GUILESS_MAIN(tst_fw_crypto)
#include "tst_fw_crypto.moc"
