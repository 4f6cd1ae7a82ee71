#pragma once

// The tests' image of mixed items, made by their own encoder
// (fw_reference.h) and given to the writer as a model, and edits of single
// records of a built image that keep every other check valid. Shared by the
// format, command and viewer tests.

#include "fw_reference.h"
#include "zr_crypto.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <functional>

namespace fw_test_image {

using fw_reference::pattern;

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

// Gives the writer the items of a model of the tests' own encoder, plain
// where the model stores them plain by choice.
inline void addItems(zr_fw &fw, const QList<fw_reference::Item> &items)
{
    QList<ZR_PACKAGE_EXT_ITEM> extended;
    for (const fw_reference::Item &item : items) {
        if (fw_reference::isExtended(item.type)) {
            ZR_PACKAGE_EXT_ITEM ext;
            ext.type = item.type;
            ext.name = QString::fromUtf8(item.name);
            ext.data = item.data;
            ext.parameter1 = item.parameters[0];
            ext.parameter2 = item.parameters[1];
            ext.parameter3 = item.parameters[2];
            ext.parameter4 = item.parameters[3];
            ext.text = QString::fromUtf8(item.text);
            extended.append(ext);
            continue;
        }
        ZR_PACKAGE_FILE_ITEM record;
        record.type = item.type;
        record.name = QString::fromUtf8(item.name);
        record.data = item.data;
        record.attribute = item.type == zr_fw_layout::TypePartialRun ? item.runLength : 0;
        record.reserveAddress = item.reserveAddress;
        record.reserveSize = item.reserveSize;
        record.reserveName = QString::fromUtf8(item.reserveName);
        fw.addFileItem(record);
        if (item.plain)
            fw.setFileItemNoEnc(item.type, record.name, true);
    }
    fw.setExtendedItems(extended);
}

// One item of every kind the format treats differently: offset-keyed (0),
// partial run (1), always scrambled (0x20..0x22), reserve areas (50, 68),
// a plain version item (56), ordinary scrambled and plain items, an empty
// item, a 16-character name, and two extended items.
inline QList<fw_reference::Item> mixedItems()
{
    auto item = [](quint8 type, const QByteArray &name, const QByteArray &data) {
        fw_reference::Item i;
        i.type = type;
        i.name = name;
        i.data = data;
        return i;
    };
    fw_reference::Item partial = item(1, "partial.bin", pattern(200, 2));
    partial.runLength = 40;
    fw_reference::Item nvram = item(50, "nvram", pattern(10, 6));
    nvram.reserveAddress = 0x08010000u;
    nvram.reserveSize = 0x4000u;
    nvram.reserveName = "nv_area";
    fw_reference::Item calib = item(68, "calib", QByteArray());
    calib.reserveAddress = 0xFFFFFFFFu;
    calib.reserveSize = 0x100u;
    calib.reserveName = "twelve_chars";
    fw_reference::Item version = item(56, "v_app.bin", "1.2.3 build 42");
    version.plain = true;
    fw_reference::Item plain = item(101, "plain.bin", pattern(77, 8));
    plain.plain = true;
    fw_reference::Item ext60 = item(60, "ext60.bin", pattern(50, 10));
    const quint32 parameters60[4] = {1, 0x80000000u, 3, 0xFFFFFFFFu};
    std::copy(parameters60, parameters60 + 4, ext60.parameters);
    ext60.text = "ext text";
    fw_reference::Item ext65 = item(65, "ext65.bin", pattern(96, 11));
    ext65.parameters[0] = 0x65;
    ext65.text = "twelve_bytes";
    return {item(0, "boot.bin", pattern(100, 1)), partial, item(0x20, "whole20.bin", pattern(33, 3)),
            item(0x21, "whole21.bin", pattern(32, 4)), item(0x22, "whole22.bin", pattern(1, 5)), nvram, calib,
            version, item(100, "app.bin", pattern(1000, 7)), plain, item(120, "empty.bin", QByteArray()),
            item(200, "sixteen_chars_ab", pattern(64, 9)), ext60, ext65};
}

inline void addMixedItems(zr_fw &fw)
{
    addItems(fw, mixedItems());
}

// The mixed items in an image made by the tests' own encoder.
inline QByteArray buildMixedImage(const Options &options = Options())
{
    fw_reference::Image image;
    image.key = options.key;
    image.chipName = options.chipName.toUtf8();
    image.magicField = options.magic.toUtf8().leftJustified(6, '\0', true);
    image.version = options.version;
    image.alignment = options.alignment;
    image.items = mixedItems();
    return image.build();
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
