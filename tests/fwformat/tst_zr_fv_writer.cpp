#include "zr_fv.h"
#include "zr_fv_writer.h"

#include <QtEndian>
#include <QtTest>

Q_DECLARE_METATYPE(QList<ZR_FV_WRITE_ENTRY>)

// What the writer builds, the reader takes back entry for entry.
class tst_zr_fv_writer : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void refusesLongName();
    void versionInfoLayout();
};

void tst_zr_fv_writer::roundTrip_data()
{
    QTest::addColumn<QList<ZR_FV_WRITE_ENTRY>>("entries");
    QTest::addColumn<quint16>("version");
    QTest::addColumn<int>("parseResult");

    const QByteArray version = zr_fv_writer::versionInfo(250000000u, "V1.5.0");
    const QByteArray value("\x78\x56\x34\x12", 4);
    QTest::newRow("no entries") << QList<ZR_FV_WRITE_ENTRY>{} << quint16(1) << 0;
    QTest::newRow("payload") << QList<ZR_FV_WRITE_ENTRY>{{ZR_FV_ENTRY::TypePayload, "payload bytes", {}}}
                             << quint16(1) << 0;
    QTest::newRow("empty payload") << QList<ZR_FV_WRITE_ENTRY>{{ZR_FV_ENTRY::TypePayload, {}, {}}} << quint16(1)
                                   << 0;
    QTest::newRow("version, payload, block, value")
        << QList<ZR_FV_WRITE_ENTRY>{{ZR_FV_ENTRY::TypeVersionInfo, version, {}},
                                    {ZR_FV_ENTRY::TypePayload, QByteArray(1000, 'p'), {}},
                                    {ZR_FV_ENTRY::TypeNamedBlock, "[a]\nb=1\n", "sixteen_chars.ab"},
                                    {ZR_FV_ENTRY::TypeValue32, value, {}}}
        << quint16(1) << 0;
    QTest::newRow("newest readable format")
        << QList<ZR_FV_WRITE_ENTRY>{{ZR_FV_ENTRY::TypePayload, "x", {}}} << ZR_FV_HEADER::MaxVersion << 0;
    QTest::newRow("newer format") << QList<ZR_FV_WRITE_ENTRY>{{ZR_FV_ENTRY::TypePayload, "x", {}}}
                                  << quint16(ZR_FV_HEADER::MaxVersion + 1) << -50;
}

void tst_zr_fv_writer::roundTrip()
{
    QFETCH(QList<ZR_FV_WRITE_ENTRY>, entries);
    QFETCH(quint16, version);
    QFETCH(int, parseResult);

    const QByteArray container = zr_fv_writer::build(entries, version);
    QVERIFY(!container.isEmpty());
    zr_fv reader;
    QCOMPARE(reader.parse(container), parseResult);
    if (parseResult != 0)
        return;
    for (const ZR_FV_WRITE_ENTRY &entry : entries) {
        switch (entry.type) {
        case ZR_FV_ENTRY::TypeVersionInfo:
            QCOMPARE(reader.versionData(), entry.data);
            break;
        case ZR_FV_ENTRY::TypePayload:
            QCOMPARE(reader.fileData(), entry.data);
            break;
        case ZR_FV_ENTRY::TypeNamedBlock:
            QCOMPARE(reader.namedBlocks().value(QString::fromUtf8(entry.name)), entry.data);
            break;
        case ZR_FV_ENTRY::TypeValue32:
            QVERIFY(reader.hasValue32());
            QCOMPARE(reader.value32(), 0x12345678u);
            break;
        }
    }
}

void tst_zr_fv_writer::refusesLongName()
{
    QVERIFY(zr_fv_writer::build({{ZR_FV_ENTRY::TypeNamedBlock, "x", QByteArray(ZR_FV_ENTRY::NameSize + 1, 'n')}})
                .isEmpty());
}

void tst_zr_fv_writer::versionInfoLayout()
{
    const QDateTime built(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    const QByteArray info = zr_fv_writer::versionInfo(built, "V1.5.0");
    // 2016-01-01 to 2024-06-01 12:00 UTC: 3074 days and 12 hours.
    QCOMPARE(qFromLittleEndian<quint32>(info.constData()), 3074u * 86400u + 12u * 3600u);
    QCOMPARE(info.mid(4), QByteArray("V1.5.0\0\0\0\0\0\0", 12));
    QCOMPARE(zr_fv_writer::versionInfo(1, "a longer version text").size(), 4 + 21 + 1);
}

QTEST_GUILESS_MAIN(tst_zr_fv_writer)
#include "tst_zr_fv_writer.moc"
