#include "fv_reference.h"
#include "zr_fv.h"

#include <QtTest>

// Containers from the tests' own writer (fv_reference.h), which spells out
// every offset rather than taking them from the parser's header.
using namespace fv_reference;

class tst_zr_fv : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void namedBlockAndValue();
    void failedParseLeavesNoResults();
};

void tst_zr_fv::parse_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray ver = versionInfo(GoodBuildTime);
    const QByteArray payload = "payload bytes \x01\x02\x03";
    const QByteArray ordinary = "An ordinary file, not a container: more than 32 bytes long.";

    auto valid = [&](const char *name, const Container &c, const QByteArray &v, const QByteArray &p) {
        QTest::newRow(name) << c.build() << 0 << v << p;
    };
    auto invalid = [&](const char *name, const QByteArray &bytes, int result = -1) {
        QTest::newRow(name) << bytes << result << QByteArray() << QByteArray();
    };

    invalid("ordinary file", ordinary);
    invalid("empty", QByteArray());
    invalid("under 32 bytes", withVersionAndPayload().build().left(31));

    valid("version and payload", withVersionAndPayload(), ver, payload);
    {
        Container c;
        c.entries = {entry(0, ver)};
        valid("version without payload", c, ver, QByteArray());
        c.entries = {entry(1, payload)};
        valid("payload without version", c, QByteArray(), payload);
        c.entries = {};
        valid("no entries", c, QByteArray(), QByteArray());
    }
    {
        Container c = withVersionAndPayload();
        c.version = 4;
        valid("version field 4", c, ver, payload);
        c.version = 5;
        invalid("version field 5", c.build(), -50);
    }
    {
        Container c = withVersionAndPayload();
        c.entries[0].data = ver.left(15);
        invalid("type-0 entry of 15 bytes", c.build());
        c.entries[0].data = versionInfo(190453858);
        invalid("build time 190453858", c.build());
        c.entries[0].data = versionInfo(190453859);
        valid("build time 190453859", c, c.entries[0].data, payload);
    }
    {
        Container c = withVersionAndPayload();
        c.entries.append(entry(4, "\x01\x02\x03\x04"));
        valid("type-4 entry of 4 bytes", c, ver, payload);
        c.entries.last().data = "\x01\x02\x03";
        invalid("type-4 entry of 3 bytes", c.build());
        c.entries.last().data = "\x01\x02\x03\x04\x05";
        invalid("type-4 entry of 5 bytes", c.build());
    }
    {
        Container c = withVersionAndPayload();
        c.entries.append(entry(9, "unknown"));
        valid("unknown type skipped", c, ver, payload);
    }
    {
        Container c = withVersionAndPayload();
        c.trailing = QByteArray(16, 'T');
        invalid("16 trailing bytes", c.build());
        c.trailingCounted = true;
        valid("trailing bytes within total size", c, ver, payload);
    }
    {
        Container c = withVersionAndPayload();
        c.magic = QByteArray(4, '\0');
        valid("zero magic", c, ver, payload);
        c.magic = "ZRFW";
        invalid("wrong magic", c.build());
    }
    {
        Container c = withVersionAndPayload();
        c.headerCrcXor = 0x0100;
        invalid("wrong header CRC", c.build());
    }
    {
        Container c = withVersionAndPayload();
        c.entriesCrcXor = 0x0001;
        invalid("wrong entries CRC", c.build());
    }
    {
        Container c = withVersionAndPayload();
        c.entries[1].crcXor = 0x8000;
        invalid("wrong data CRC", c.build());
    }
    {
        Container c = withVersionAndPayload();
        c.entryCount = 3; // third record would overlap the data
        invalid("entry count one too many", c.build());
        c.entryCount = 0x08000000;
        invalid("entry count far past the end", c.build());
        c.entryCount = 0xFFFFFFFF;
        invalid("entry count 0xFFFFFFFF", c.build());
    }
    {
        Container c = withVersionAndPayload();
        const qint64 size = c.build().size();
        c.entries[1].offset = size - 4; // 4 bytes left, payload is longer
        invalid("entry data past the end", c.build());
        Container atEnd = withVersionAndPayload(QByteArray());
        atEnd.entries[1].offset = atEnd.build().size();
        valid("empty entry at the very end", atEnd, ver, QByteArray());
        c.entries[1].offset = 0x7FFFFFF0;
        c.entries[1].length = -1;
        invalid("entry offset far outside", c.build());
        c.entries[1].offset = 64;
        c.entries[1].length = 0xFFFFFFFF;
        invalid("entry length far outside", c.build());
        // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits.
        c.entries[1].offset = 0xFFFFFFF0;
        c.entries[1].length = 0x20;
        invalid("entry offset+length wraps 32 bits", c.build());
    }
    {
        Container c = withVersionAndPayload();
        const QByteArray ver2 = versionInfo(GoodBuildTime + 1, "V2.0.0");
        c.entries.append(entry(1, "second payload"));
        c.entries.append(entry(0, ver2));
        valid("later entries replace earlier", c, ver2, "second payload");
    }
}

void tst_zr_fv::parse()
{
    QFETCH(QByteArray, input);
    QFETCH(int, result);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, payload);

    zr_fv container;
    QCOMPARE(container.parse(input), result);
    QCOMPARE(container.versionData(), version);
    QCOMPARE(container.fileData(), payload);

    // What the add-file command sees: a valid container gives its parts,
    // anything else passes through unchanged without version data.
    QCOMPARE(zr_fv::extractVersionData(input), version);
    QCOMPARE(zr_fv::extractFileData(input), result == 0 ? payload : input);
}

void tst_zr_fv::namedBlockAndValue()
{
    Container c = withVersionAndPayload();
    Entry block = entry(2, "block data");
    block.name = "calibration";
    c.entries.append(block);
    Entry longName = entry(2, "other");
    longName.name = "sixteen-char-nam"; // fills the field, no NUL
    c.entries.append(longName);
    c.entries.append(entry(4, QByteArray("\x78\x56\x34\x12", 4)));

    zr_fv container;
    QCOMPARE(container.parse(c.build()), 0);
    QCOMPARE(container.namedBlocks().value("calibration"), QByteArray("block data"));
    QCOMPARE(container.namedBlocks().value("sixteen-char-nam"), QByteArray("other"));
    QVERIFY(container.hasValue32());
    QCOMPARE(container.value32(), 0x12345678u);
}

void tst_zr_fv::failedParseLeavesNoResults()
{
    zr_fv container;
    QCOMPARE(container.parse(withVersionAndPayload().build()), 0);

    // The version entry is read before the bad type-4 entry is met.
    Container bad = withVersionAndPayload();
    bad.entries.append(entry(4, "\x01"));
    QCOMPARE(container.parse(bad.build()), -1);
    QVERIFY(container.versionData().isEmpty());
    QVERIFY(container.fileData().isEmpty());
    QVERIFY(!container.hasValue32());
}

QTEST_GUILESS_MAIN(tst_zr_fv)
#include "tst_zr_fv.moc"
