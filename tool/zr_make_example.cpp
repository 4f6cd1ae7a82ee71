// zr_make_example: writes an example FW image and a file to add to it, or
// lists the items of an FW image.
//
//   zr_make_example <directory>      writes example.fw and app_update.bin
//   zr_make_example --list <fw file> prints type, name, size and storage
//
// The image is written with the package writer itself, so it holds every
// kind of item the format treats differently; the file to add comes in a
// version-tagged container, so adding it also yields a version item.
#include "zr_crypto.h"
#include "zr_fv.h"
#include "zr_fw.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QtEndian>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Firmware-like filler: deterministic, so every run writes the same files.
QByteArray filler(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    quint32 state = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

QByteArray configText()
{
    return QByteArrayLiteral("[uart]\nbaud=115200\n[flash]\nwait_states=2\n");
}

// Version information of a container entry: build time in seconds since
// 2016-01-01 00:00 UTC, then the version text, NUL-terminated.
QByteArray versionInfo(const QDateTime &built, const QByteArray &text)
{
    const QDateTime epoch(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC);
    QByteArray info(4, '\0');
    qToLittleEndian<quint32>(quint32(epoch.secsTo(built)), info.data());
    info += text;
    info += '\0';
    while (quint32(info.size()) < ZR_FV_ENTRY::MinVersionInfoLength)
        info += '\0';
    return info;
}

// A container holding a version entry and the payload.
QByteArray makeContainer(const QByteArray &version, const QByteArray &payload)
{
    const QVector<QPair<quint8, QByteArray>> entries = {{ZR_FV_ENTRY::TypeVersionInfo, version},
                                                        {ZR_FV_ENTRY::TypePayload, payload}};
    QByteArray records;
    QByteArray data;
    quint32 position = quint32(ZR_FV_HEADER::Size + ZR_FV_ENTRY::Size * entries.size());
    for (int n = 0; n < entries.size(); ++n) {
        const QByteArray &entryData = entries.at(n).second;
        QByteArray record(ZR_FV_ENTRY::Size, '\0');
        record[ZR_FV_ENTRY::TypeOffset] = char(entries.at(n).first);
        char *r = record.data();
        qToLittleEndian<quint16>(zr_crypto::crc16(entryData), r + ZR_FV_ENTRY::DataCrcOffset);
        qToLittleEndian<quint32>(position, r + ZR_FV_ENTRY::DataOffsetOffset);
        qToLittleEndian<quint32>(quint32(entryData.size()), r + ZR_FV_ENTRY::LengthOffset);
        qToLittleEndian<quint32>(quint32(n), r + ZR_FV_ENTRY::IndexOffset);
        zr_crypto::cd03_crc_encode(ZR_FV_CONTAINER_KEY, r, record.size(), 0);
        records += record;
        data += entryData;
        position += quint32(entryData.size());
    }
    QByteArray header(ZR_FV_HEADER::Size, '\0');
    char *h = header.data();
    header.replace(ZR_FV_HEADER::MagicOffset, ZR_FV_HEADER::MagicSize, "ZRFV");
    qToLittleEndian<quint16>(zr_crypto::crc16(records), h + ZR_FV_HEADER::EntriesCrcOffset);
    qToLittleEndian<quint32>(quint32(header.size() + records.size() + data.size()), h + ZR_FV_HEADER::TotalSizeOffset);
    qToLittleEndian<quint32>(quint32(entries.size()), h + ZR_FV_HEADER::EntryCountOffset);
    qToLittleEndian<quint16>(1, h + ZR_FV_HEADER::VersionOffset);
    qToLittleEndian<quint16>(zr_crypto::crc16(h + ZR_FV_HEADER::HeaderCrcStart,
                                              ZR_FV_HEADER::Size - ZR_FV_HEADER::HeaderCrcStart),
                             h + ZR_FV_HEADER::HeaderCrcOffset);
    zr_crypto::cd03_crc_encode(ZR_FV_CONTAINER_KEY, h, header.size(), 0);
    return header + records + data;
}

int makeExample(const QString &directory)
{
    if (!QDir().mkpath(directory)) {
        err() << "cannot create directory " << directory << "\n";
        return 1;
    }
    const QDir dir(directory);

    zr_fw fw;
    fw.setPackageKey(0x5A17);
    fw.setChipName(QStringLiteral("ZR7731-EVB"));
    fw.setMagic(QStringLiteral("ZRFW"));
    fw.addFileItem(0, QStringLiteral("boot.bin"), filler(8 * 1024, 1), 0);
    // Only the loader's first 4 KiB are scrambled.
    fw.addFileItem(1, QStringLiteral("loader.bin"), filler(16 * 1024, 2), 4096);
    fw.addFileItem(0x20, QStringLiteral("dsp.bin"), filler(4 * 1024, 3), 0);
    fw.addReserveFileItem(QStringLiteral("nvram"), QByteArray(), QStringLiteral("nv_data"), 0x080F0000u, 0x10000u);
    fw.addFileItem(56, QStringLiteral("v_app.bin"), QByteArrayLiteral("V1.4.0 2024-05-01"), 0);
    fw.setFileItemNoEnc(56, QStringLiteral("v_app.bin"), true);
    fw.addFileItem(100, QStringLiteral("app.bin"), filler(64 * 1024, 4), 0);
    fw.addFileItem(120, QStringLiteral("config.ini"), configText(), 0);
    fw.setFileItemNoEnc(120, QStringLiteral("config.ini"), true);
    ZR_PACKAGE_EXT_ITEM resources;
    resources.type = 60;
    resources.name = QStringLiteral("res.pak");
    resources.data = filler(10 * 1024, 5);
    resources.parameter1 = 0x00200000u;
    resources.text = QStringLiteral("resources");
    fw.setExtendedItems({resources});

    int result = fw.package();
    if (result == 0)
        result = fw.outputFwFile(dir.filePath(QStringLiteral("example.fw")));
    if (result != 0) {
        err() << "cannot write example.fw: " << fw.errorText() << "\n";
        return 1;
    }

    const QDateTime built(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    QFile add(dir.filePath(QStringLiteral("app_update.bin")));
    const QByteArray container = makeContainer(versionInfo(built, "V1.5.0"), filler(48 * 1024, 6));
    if (!add.open(QIODevice::WriteOnly) || add.write(container) != container.size() || !add.flush()) {
        err() << "cannot write app_update.bin: " << add.errorString() << "\n";
        return 1;
    }
    out() << "wrote " << dir.filePath(QStringLiteral("example.fw")) << " and "
          << dir.filePath(QStringLiteral("app_update.bin")) << "\n";
    return 0;
}

int listImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err() << "cannot open " << path << ": " << file.errorString() << "\n";
        return 1;
    }
    zr_fw fw;
    const int result = fw.unpackage(file.readAll());
    if (result != 0) {
        err() << path << " is not a readable FW image (" << result << ")\n";
        return 1;
    }
    out() << path << ": chip " << fw.chipName() << ", version " << fw.version() << ", "
          << fw.fileItems().size() + fw.extendedItems().size() << " items\n";
    for (const ZR_PACKAGE_FILE_ITEM &item : fw.fileItems()) {
        QString storage = fw.noScrambleMap().value(ZR_FILE_ITEM_KEY(item), false) ? QStringLiteral("plain")
                                                                                  : QStringLiteral("scrambled");
        if (item.type == 1 && item.attribute != 0)
            storage = QStringLiteral("scrambled (first %1 bytes)").arg(item.attribute);
        out() << QStringLiteral("  type %1  %2  %3 bytes  %4")
                     .arg(item.type, 3)
                     .arg(item.name, -16)
                     .arg(item.data.size(), 6)
                     .arg(storage);
        if (item.type == 50 || item.type == 68)
            out() << QStringLiteral("  area %1 at 0x%2, %3 bytes")
                         .arg(item.reserveName)
                         .arg(item.reserveAddress, 8, 16, QLatin1Char('0'))
                         .arg(item.reserveSize);
        out() << "\n";
    }
    for (const ZR_PACKAGE_EXT_ITEM &item : fw.extendedItems()) {
        out() << QStringLiteral("  type %1  %2  %3 bytes  plain (extended)\n")
                     .arg(item.type, 3)
                     .arg(item.name, -16)
                     .arg(item.data.size(), 6);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    int result = 2;
    if (args.size() == 1 && !args.first().startsWith(QLatin1Char('-')))
        result = makeExample(args.first());
    else if (args.size() == 2 && args.first() == QLatin1String("--list"))
        result = listImage(args.at(1));
    else
        err() << "usage: " << QFileInfo(QString::fromLocal8Bit(argv[0])).fileName()
              << " <directory> | --list <fw file>\n";
    out().flush();
    err().flush();
    return result;
}
