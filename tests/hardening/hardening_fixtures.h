#pragma once

// Small valid inputs made with the project's own writer, and editors that
// damage one field of them while keeping every other check valid. Shared by
// the malformed-input tests and the fuzz corpus generator.

#include "fw_test_image.h"
#include "zr_crypto.h"
#include "zr_fv.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

#include <functional>

namespace hardening_fixtures {

constexpr quint16 ImageKey = 0x1234;

// A small image of every record kind: an ordinary scrambled item, a
// partial-run item, a reserved area, an extended item and the tail. Five
// heads end the table at 464, so with alignment 512 the image is 800 bytes.
inline QByteArray smallImage()
{
    zr_fw fw;
    fw_test_image::Options options;
    options.key = ImageKey;
    fw_test_image::applyOptions(fw, options);
    fw.addFileItem(100, QStringLiteral("app.bin"), fw_test_image::pattern(70, 1), 0);
    fw.addFileItem(1, QStringLiteral("part.bin"), fw_test_image::pattern(40, 2), 16);
    fw.addReserveFileItem(QStringLiteral("nv"), fw_test_image::pattern(8, 3), QStringLiteral("nv_area"), 0x8000u,
                          0x1000u);
    ZR_PACKAGE_EXT_ITEM ext;
    ext.type = 60;
    ext.name = QStringLiteral("ext.bin");
    ext.data = fw_test_image::pattern(20, 4);
    ext.parameter1 = 7;
    ext.text = QStringLiteral("ext");
    fw.setExtendedItems({ext});
    fw.package();
    return fw.image();
}

// ---- Version-tagged container ---------------------------------------------

struct ContainerEntry
{
    quint8 type = ZR_FV_ENTRY::TypePayload;
    QByteArray data;
    QByteArray name;
};

// Scrambles (or descrambles) one header or entry record in place.
inline void scrambleRecord(QByteArray &record)
{
    zr_crypto::cd03_crc_encode(ZR_FV_CONTAINER_KEY, record.data(), record.size(), 0);
}

inline QByteArray buildContainer(const QList<ContainerEntry> &entries, quint16 version = 1)
{
    const int count = entries.size();
    QByteArray records;
    QByteArray data;
    quint32 position = quint32(ZR_FV_HEADER::Size + ZR_FV_ENTRY::Size * count);
    for (int n = 0; n < count; ++n) {
        const ContainerEntry &entry = entries.at(n);
        QByteArray record(ZR_FV_ENTRY::Size, '\0');
        record[ZR_FV_ENTRY::TypeOffset] = char(entry.type);
        qToLittleEndian<quint16>(zr_crypto::crc16(entry.data), record.data() + ZR_FV_ENTRY::DataCrcOffset);
        qToLittleEndian<quint32>(position, record.data() + ZR_FV_ENTRY::DataOffsetOffset);
        qToLittleEndian<quint32>(quint32(entry.data.size()), record.data() + ZR_FV_ENTRY::LengthOffset);
        qToLittleEndian<quint32>(quint32(n), record.data() + ZR_FV_ENTRY::IndexOffset);
        record.replace(ZR_FV_ENTRY::NameOffset, entry.name.size(), entry.name);
        scrambleRecord(record);
        records += record;
        data += entry.data;
        position += quint32(entry.data.size());
    }
    QByteArray header(ZR_FV_HEADER::Size, '\0');
    header.replace(ZR_FV_HEADER::MagicOffset, ZR_FV_HEADER::MagicSize, QByteArrayLiteral("ZRFV"));
    qToLittleEndian<quint16>(zr_crypto::crc16(records), header.data() + ZR_FV_HEADER::EntriesCrcOffset);
    qToLittleEndian<quint32>(quint32(header.size() + records.size() + data.size()),
                             header.data() + ZR_FV_HEADER::TotalSizeOffset);
    qToLittleEndian<quint32>(quint32(count), header.data() + ZR_FV_HEADER::EntryCountOffset);
    qToLittleEndian<quint16>(version, header.data() + ZR_FV_HEADER::VersionOffset);
    qToLittleEndian<quint16>(zr_crypto::crc16(header.constData() + ZR_FV_HEADER::HeaderCrcStart,
                                              ZR_FV_HEADER::Size - ZR_FV_HEADER::HeaderCrcStart),
                             header.data() + ZR_FV_HEADER::HeaderCrcOffset);
    scrambleRecord(header);
    return header + records + data;
}

// Version information: build time, then the version text, NUL-padded to 16.
inline QByteArray versionInfo(quint32 buildTime, const QByteArray &text = QByteArrayLiteral("V2.0.1"))
{
    QByteArray info(4, '\0');
    qToLittleEndian<quint32>(buildTime, info.data());
    info += text;
    if (info.size() < int(ZR_FV_ENTRY::MinVersionInfoLength))
        info.append(int(ZR_FV_ENTRY::MinVersionInfoLength) - info.size(), '\0');
    return info;
}

constexpr quint32 ValidBuildTime = 250000000u; // 2023-12

inline QByteArray containerPayload()
{
    return fw_test_image::pattern(45, 9);
}

// Version entry, payload, and a 32-bit value entry.
inline QByteArray smallContainer()
{
    QByteArray value(4, '\0');
    qToLittleEndian<quint32>(0xA5A5A5A5u, value.data());
    return buildContainer({{ZR_FV_ENTRY::TypeVersionInfo, versionInfo(ValidBuildTime), QByteArray()},
                           {ZR_FV_ENTRY::TypePayload, containerPayload(), QByteArray()},
                           {ZR_FV_ENTRY::TypeValue32, value, QByteArray()}});
}

inline QByteArray plainContainerHeader(const QByteArray &container)
{
    QByteArray header = container.left(ZR_FV_HEADER::Size);
    scrambleRecord(header);
    return header;
}

// Rewrites the container header after edit(plain header); the header CRC
// is recomputed unless fixCrc is false.
inline QByteArray editContainerHeader(QByteArray container, const std::function<void(QByteArray &)> &edit,
                                      bool fixCrc = true)
{
    QByteArray header = plainContainerHeader(container);
    edit(header);
    if (fixCrc) {
        qToLittleEndian<quint16>(zr_crypto::crc16(header.constData() + ZR_FV_HEADER::HeaderCrcStart,
                                                  ZR_FV_HEADER::Size - ZR_FV_HEADER::HeaderCrcStart),
                                 header.data() + ZR_FV_HEADER::HeaderCrcOffset);
    }
    scrambleRecord(header);
    container.replace(0, ZR_FV_HEADER::Size, header);
    return container;
}

// Rewrites entry n after edit(plain record) and refreshes the entries CRC
// and the header CRC, so only what the edit did is wrong.
inline QByteArray editContainerEntry(QByteArray container, int n, const std::function<void(QByteArray &)> &edit)
{
    const int at = ZR_FV_HEADER::Size + n * ZR_FV_ENTRY::Size;
    QByteArray record = container.mid(at, ZR_FV_ENTRY::Size);
    scrambleRecord(record);
    edit(record);
    scrambleRecord(record);
    container.replace(at, ZR_FV_ENTRY::Size, record);
    const quint32 count = qFromLittleEndian<quint32>(plainContainerHeader(container).constData()
                                                     + ZR_FV_HEADER::EntryCountOffset);
    const quint16 entriesCrc = zr_crypto::crc16(container.constData() + ZR_FV_HEADER::Size,
                                                qint64(count) * ZR_FV_ENTRY::Size);
    return editContainerHeader(container, [entriesCrc](QByteArray &header) {
        qToLittleEndian<quint16>(entriesCrc, header.data() + ZR_FV_HEADER::EntriesCrcOffset);
    });
}

} // namespace hardening_fixtures
