/*
 * Checks the functions of zr_crypto and zr_key against fixed byte strings, against the small
 * keystream() model below and against the encoder in fw_reference. Where a scrambler test wants
 * the keystream itself, it passes a buffer of zeros: scrambling is an XOR, so the bytes that come
 * back are the bare stream. The key tests work on blocks of 32 bytes, 16 filler bytes followed by
 * 16 code bytes, with one code byte for each bit of the 16-bit key. The tests share no state; each
 * takes its input from its data table or builds it on the spot.
 */
#include "fw_reference.h"
#include "zr_crypto.h"
#include "zr_key.h"

#include <QtTest>

// CRC-16/XMODEM, the keystream scrambler in both forms, and the key encoding.
class tst_fw_crypto : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs private slots as tests in the order they are declared. A slot ending in _data
    // is not a test: it is called first to fill the table, and its partner then runs once for each
    // row.
    void crc16_data();
    void crc16();
    void scrambleRun_data();
    void scrambleRun();
    void scrambleBlocksRestartEachBlock_data();
    void scrambleBlocksRestartEachBlock();
    void blockFormKnownAnswers_data();
    void blockFormKnownAnswers();
    void scrambleIsInvolution_data();
    void scrambleIsInvolution();
    void keyRoundTripAllKeys_data();
    void keyRoundTripAllKeys();
    void keyThreshold_data();
    void keyThreshold();
    void keyDecodeZeroSumFiller();
    void keyBlockKnownAnswers_data();
    void keyBlockKnownAnswers();
    void keyDecodeWrongLength_data();
    void keyDecodeWrongLength();
};

void tst_fw_crypto::crc16_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("expected");
    QTest::newRow("check value") << QByteArray("123456789") << 0x31C3;
    QTest::newRow("empty") << QByteArray() << 0;
    // The CRC register starts at 0 and a zero byte leaves it there, so this row gives the same
    // result as the empty one.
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
    // The pointer and length overload must agree with the QByteArray one, also for the empty row,
    // where the length is 0.
    QCOMPARE(int(zr_crypto::crc16(input.constData(), input.size())), expected);
}

// Keystream by the definition: low byte of a CRC register clocked once per byte.
static QByteArray keystream(quint16 start, int length)
{
    QByteArray stream(length, '\0');
    quint16 r = start;
    for (int i = 0; i < length; ++i) {
        // The first byte is the low byte of the start value itself, so the register is clocked
        // only before later bytes. From 0x8000 the stream begins with 00; the top bit is set, so
        // (0x10000 ^ 0x1021) cut to 16 bits leaves 0x1021 and the next byte is 21.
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
    // A register of 0 stays 0 however often it is clocked, so the whole stream is zero.
    QTest::newRow("key 0 leaves bytes") << 0 << 0u << QByteArray(40, '\0');
    QTest::newRow("key 0x8000 gives 00 21") << 0x8000 << 0u << QByteArray::fromHex("0021");
    QTest::newRow("key 1") << 1 << 0u << QByteArray::fromHex("0102040810204080");
    QTest::newRow("address modifies key") << 0 << 0x4000u << keystream(0x1000, 64);
    // The start value is the key XOR a quarter of the address: 0x2000 >> 2 is 0x800, which turns
    // 0x1234 into 0x1A34.
    QTest::newRow("key ^ address") << 0x1234 << 0x2000u << keystream(0x1234 ^ 0x800, 100);
    // 0xFFFFFFFC >> 2 is 0x3FFFFFFF, of which the low 16 bits, 0xFFFF, reach the key; the stream
    // starts from 0xFF00.
    QTest::newRow("address high bits drop") << 0x00FF << 0xFFFFFFFCu << keystream(quint16(0x00FF ^ 0xFFFF), 10);
}

void tst_fw_crypto::scrambleRun()
{
    QFETCH(int, key);
    QFETCH(uint, address);
    QFETCH(QByteArray, expectedStream);
    QByteArray zeros(expectedStream.size(), '\0');
    // The two forms order their numbers differently: here the length comes before the address,
    // while the block form takes the start address first and then the length.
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
        // Each block of 32 bytes gets a fresh register from its own address, so neighbouring
        // blocks differ by 8 in the value that is XORed in. From 0x2000 the second block uses
        // 0x2020 >> 2 = 0x808, and 0x1234 ^ 0x808 is 0x1A3C.
        const quint16 blockKey = quint16((key ^ ((start + quint32(done)) >> 2)) & 0xFFFF);
        // The last block may be short: 33 bytes are made of 32 and then 1.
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

// These streams are written out in full, so they do not depend on keystream(): a mistake made
// alike in that model and in the scrambler would still show here. The second row spans two whole
// blocks and 8 bytes of a third.
void tst_fw_crypto::blockFormKnownAnswers_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<uint>("start");
    QTest::addColumn<QByteArray>("expectedStream");
    // Block 0 from 0x4321: 0x4321, 0x8642, 0x1CA5, 0x394A, 0x7294, 0xE528,
    // 0xDA71, 0xA4C3, ...; byte 32 starts block 1 at 0x4321 ^ 8 = 0x4329.
    QTest::newRow("0x4321 from 0, 33 bytes")
        << 0x4321 << 0u
        << QByteArray::fromHex("2142a54a942871c3a74ebd7ad58b376edcb85183062d5a952a548933478e3d5b29");
    // From 0x2000 the blocks start at 0x1234 ^ 0x800 = 0x1A34, then 0x1A3C, 0x1A24.
    QTest::newRow("0x1234 from 0x2000, 72 bytes")
        << 0x1234 << 0x2000u
        << QByteArray::fromHex("3468d0a061e3c6ad7bd7ae5cb85183276ffffefcd9b264e9f3e6eddab4499224"
                               "3c78f0e0e1e3c6ad7bd7ae5cb870c1a367ce9c385183062d5a950b162c79f2e4"
                               "2448902061e3c6ad");
}

void tst_fw_crypto::blockFormKnownAnswers()
{
    QFETCH(int, key);
    QFETCH(uint, start);
    QFETCH(QByteArray, expectedStream);
    QByteArray zeros(expectedStream.size(), '\0');
    zr_crypto::cd03_crc_encode(quint16(key), zeros.data(), start, zeros.size(), zr_crypto::BlockForm);
    QCOMPARE(zeros.toHex(), expectedStream.toHex());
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
        // Without this check a scrambler that changes nothing would pass, since two rounds of no
        // change also give back the original.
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

// Walks all 65536 keys for each seed, checking the encoded bytes first and then the way back. The
// plain comparisons build a message only on a mismatch, and QFAIL then ends the run for that seed
// at the first bad key.
void tst_fw_crypto::keyRoundTripAllKeys()
{
    QFETCH(int, seed);
    for (int key = 0; key <= 0xFFFF; ++key) {
        const QByteArray data = zr_key::keyToByteArrayData(quint16(key), quint16(seed));
        // The same bytes as the tests' own encoder gives for that key and seed.
        if (data != fw_reference::encodeKey(quint16(key), quint16(seed)))
            QFAIL(qPrintable(QStringLiteral("key %1: %2, the tests' encoder gives %3")
                                 .arg(key)
                                 .arg(QLatin1String(data.toHex()),
                                      QLatin1String(fw_reference::encodeKey(quint16(key), quint16(seed)).toHex()))));
        const quint16 decoded = zr_key::byteArrayDataToKey(data.constData(), data.size());
        if (decoded != key)
            QFAIL(qPrintable(QStringLiteral("key %1 decoded as %2").arg(key).arg(decoded)));
    }
}

void tst_fw_crypto::keyThreshold_data()
{
    QTest::addColumn<int>("fillerSum");
    QTest::addColumn<int>("expected");
    // The filler sum counts modulo 256. The rows sit on both sides of each edge: up to 16 the
    // threshold is 85, from 17 to 223 it is the sum itself, and from 224 it is 170.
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
    // Spreads the wanted sum over the filler, since one byte holds at most 255: 273 becomes 255
    // and 18, with the other 14 bytes left at 0.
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
    // Bit i of the key lies in byte 16 + i. XOR with a zero filler changes nothing, so the code
    // bytes can be written directly: bit 0 of 0xA5C3 is 1 and gives 84, bit 2 is 0 and gives 85.
    for (int i = 0; i < 16; ++i)
        data[16 + i] = char(((key >> i) & 1) ? 84 : 85);
    QCOMPARE(zr_key::byteArrayDataToKey(data.constData(), data.size()), key);
}

void tst_fw_crypto::keyBlockKnownAnswers_data()
{
    QTest::addColumn<QByteArray>("keyData");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("seed"); // -1: not an output of the writer's generator
    // Filler 0, 3, 6, ... 45 sums to 360 = 104 mod 256: threshold 104. Code
    // byte 16 + i is 0x20 (a 1 bit) or 0xC0 (a 0 bit) XOR filler byte 15 - i.
    QTest::newRow("threshold 104, key 0x0F0F")
        << QByteArray::fromHex("000306090c0f1215181b1e2124272a2d0d0a0704e1dedbd835322f2cc9c6c3c0") << 0x0F0F << -1;
    // Filler 16 x 0x0F sums to 240: threshold 170. 169 XOR 0x0F = 0xA6 is a
    // 1 bit, 170 XOR 0x0F = 0xA5 a 0 bit: the edge on both sides.
    QTest::newRow("threshold 170, key 0x8001")
        << QByteArray::fromHex("0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0fa6a5a5a5a5a5a5a5a5a5a5a5a5a5a5a6") << 0x8001 << -1;
    // The writer's generator from seed 0x2E71: filler a0 61 6c ... e8 sums
    // to 155 (the threshold); the next 16 values, reduced below 155 for a 1
    // bit and to 155..255 for a 0 bit, XOR the filler reversed.
    QTest::newRow("writer's seed, key 0x1234")
        << QByteArray::fromHex("a0616c18d63021256f5cefed528069e80a8f0197f7b3ffde966d9a497d9dc558") << 0x1234
        << 0x2E71;
}

void tst_fw_crypto::keyBlockKnownAnswers()
{
    QFETCH(QByteArray, keyData);
    QFETCH(int, key);
    QFETCH(int, seed);
    QCOMPARE(int(zr_key::byteArrayDataToKey(keyData.constData(), keyData.size())), key);
    // Blocks with seed -1 are checked for decoding alone, as no seed is given that would make the
    // encoder produce them.
    if (seed >= 0)
        QCOMPARE(zr_key::keyToByteArrayData(quint16(key), quint16(seed)).toHex(), keyData.toHex());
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
    // The buffer holds at least 32 bytes even when the length passed is 31 or 0. A decoder that
    // ignored the length would therefore read a full block and return 0xFFFF instead of the
    // expected 0.
    QCOMPARE(zr_key::byteArrayDataToKey(data.constData(), length), quint16(0));
}

// Creates main() with a QCoreApplication, so the test needs no display. The .moc file is included
// after it because a Q_OBJECT class defined in a .cpp file needs its meta-object code in the same
// source.
QTEST_GUILESS_MAIN(tst_fw_crypto)
#include "tst_fw_crypto.moc"
