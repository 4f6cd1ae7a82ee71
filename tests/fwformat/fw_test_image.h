#pragma once

// Builds FW images of mixed items through zr_fw, and edits single records
// of a built image while keeping every other check of the image valid.
// Shared by the format tests, the command tests and the fuzz seeds.

#include "zr_crypto.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace fw_test_image {

// Deterministic, non-repeating bytes, so a wrong offset or key shows.
inline QByteArray pattern(int size, quint8 seed)
{
    QByteArray bytes(size, '\0');
    quint32 state = 0x9E3779B9u ^ seed;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

struct Options
{
    quint16 key = 0x1234;
    QString chipName = QStringLiteral("TESTCHIP");
    QString magic = QStringLiteral("ZR_FW");
    quint16 version = zr_fw_layout::DefaultVersion;
    quint16 alignment = zr_fw_layout::DefaultAlignment;
};

inline void applyOptions(zr_fw &fw, const Options &options)
{
    fw.setPackageKey(options.key);
    fw.setChipName(options.chipName);
    fw.setMagic(options.magic);
    fw.setVersion(options.version);
    fw.setAlignment(options.alignment);
}

// One item of every kind the format treats differently: offset-keyed (0),
// partial run (1), always scrambled (0x20..0x22), reserve areas (50, 68),
// a plain version item (56), ordinary scrambled and plain items, an empty
// item, a 16-character name, and two extended items.
inline void addMixedItems(zr_fw &fw)
{
    fw.addFileItem(0, QStringLiteral("boot.bin"), pattern(100, 1), 0);
    fw.addFileItem(1, QStringLiteral("partial.bin"), pattern(200, 2), 40);
    fw.addFileItem(0x20, QStringLiteral("whole20.bin"), pattern(33, 3), 0);
    fw.addFileItem(0x21, QStringLiteral("whole21.bin"), pattern(32, 4), 0);
    fw.addFileItem(0x22, QStringLiteral("whole22.bin"), pattern(1, 5), 0);
    fw.addReserveFileItem(QStringLiteral("nvram"), pattern(10, 6), QStringLiteral("nv_area"), 0x08010000u, 0x4000u);
    ZR_PACKAGE_FILE_ITEM reserve68;
    reserve68.type = 68;
    reserve68.name = QStringLiteral("calib");
    reserve68.reserveAddress = 0xFFFFFFFFu;
    reserve68.reserveSize = 0x100u;
    reserve68.reserveName = QStringLiteral("twelve_chars");
    fw.addFileItem(reserve68);
    fw.addFileItem(56, QStringLiteral("v_app.bin"), QByteArrayLiteral("1.2.3 build 42"), 0);
    fw.setFileItemNoEnc(56, QStringLiteral("v_app.bin"), true);
    fw.addFileItem(100, QStringLiteral("app.bin"), pattern(1000, 7), 0);
    fw.addFileItem(101, QStringLiteral("plain.bin"), pattern(77, 8), 0);
    fw.setFileItemNoEnc(101, QStringLiteral("plain.bin"), true);
    fw.addFileItem(120, QStringLiteral("empty.bin"), QByteArray(), 0);
    fw.addFileItem(200, QStringLiteral("sixteen_chars_ab"), pattern(64, 9), 0);

    ZR_PACKAGE_EXT_ITEM ext60;
    ext60.type = 60;
    ext60.name = QStringLiteral("ext60.bin");
    ext60.data = pattern(50, 10);
    ext60.parameter1 = 1;
    ext60.parameter2 = 0x80000000u;
    ext60.parameter3 = 3;
    ext60.parameter4 = 0xFFFFFFFFu;
    ext60.text = QStringLiteral("ext text");
    ZR_PACKAGE_EXT_ITEM ext65;
    ext65.type = 65;
    ext65.name = QStringLiteral("ext65.bin");
    ext65.data = pattern(96, 11);
    ext65.parameter1 = 0x65;
    ext65.text = QStringLiteral("twelve_bytes");
    fw.setExtendedItems({ext60, ext65});
}

inline QByteArray buildMixedImage(const Options &options = Options())
{
    zr_fw fw;
    applyOptions(fw, options);
    addMixedItems(fw);
    fw.package();
    return fw.image();
}

// Plain (descrambled) copies of the header and of file head i.
inline QByteArray plainHeader(const QByteArray &image, quint16 key)
{
    QByteArray header = image.left(zr_fw_layout::HeaderSize);
    zr_crypto::cd03_crc_encode(key, header.data(), header.size(), 0);
    return header;
}

inline int headCount(const QByteArray &image, quint16 key)
{
    return zr_fw_layout::readLE<quint16>(plainHeader(image, key), zr_fw_layout::HeaderHeadCountOffset);
}

inline QByteArray plainHead(const QByteArray &image, quint16 key, int index)
{
    QByteArray head = image.mid(zr_fw_layout::HeaderSize + index * zr_fw_layout::FileHeadSize,
                                zr_fw_layout::FileHeadSize);
    zr_crypto::cd03_crc_encode(key, head.data(), head.size(), 0);
    return head;
}

// Index of the first head with this type, -1 when none.
inline int findHead(const QByteArray &image, quint16 key, quint8 type)
{
    for (int i = 0; i < headCount(image, key); ++i) {
        if (quint8(plainHead(image, key, i).at(zr_fw_layout::HeadTypeOffset)) == type)
            return i;
    }
    return -1;
}

// Rewrites the header after edit(plain header); the header CRC is
// recomputed unless fixCrc is false.
inline QByteArray editHeader(QByteArray image, quint16 key, const std::function<void(QByteArray &)> &edit,
                             bool fixCrc = true)
{
    using namespace zr_fw_layout;
    QByteArray header = plainHeader(image, key);
    edit(header);
    if (fixCrc)
        writeLE<quint16>(header, HeaderCrcOffset, zr_crypto::crc16(header.constData() + HeaderCrcCoveredOffset,
                                                                   HeaderCrcCoveredSize));
    zr_crypto::cd03_crc_encode(key, header.data(), header.size(), 0);
    image.replace(0, HeaderSize, header);
    return image;
}

// Rewrites file head i after edit(plain head) and refreshes the table and
// header CRCs, so only what the edit did is wrong with the image.
inline QByteArray editHead(QByteArray image, quint16 key, int index, const std::function<void(QByteArray &)> &edit)
{
    using namespace zr_fw_layout;
    QByteArray head = plainHead(image, key, index);
    edit(head);
    zr_crypto::cd03_crc_encode(key, head.data(), head.size(), 0);
    image.replace(HeaderSize + index * FileHeadSize, FileHeadSize, head);
    const int count = headCount(image, key);
    const quint16 tableCrc = zr_crypto::crc16(image.constData() + HeaderSize, qint64(count) * FileHeadSize);
    return editHeader(image, key, [tableCrc](QByteArray &header) {
        writeLE<quint16>(header, HeaderTableCrcOffset, tableCrc);
    });
}

} // namespace fw_test_image
