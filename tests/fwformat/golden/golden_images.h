#pragma once

// What each committed golden file holds. make_golden writes the files from
// these descriptions through fw_reference.h and fv_reference.h; the tests
// read the committed files with the project's reader and compare them with
// these descriptions. Data offsets are spelled out by hand and checked by
// make_golden against the layout it builds.

#include "../fv_reference.h"
#include "../fw_reference.h"

#include <QByteArray>
#include <QList>
#include <QVector>

namespace golden {

struct GoldenImage
{
    const char *file;
    fw_reference::Image image;
    QVector<quint32> offsets; // data offset of each head, tail last, by hand
    bool writerReproduces;    // the writer, given the model, makes the same bytes
    int damageAt = -1;        // byte flipped (XOR 0x01) after building, -1 none
};

struct GoldenContainer
{
    const char *file;
    fv_reference::Container container;
};

inline fw_reference::Item item(quint8 type, const QByteArray &name, const QByteArray &data)
{
    fw_reference::Item i;
    i.type = type;
    i.name = name;
    i.data = data;
    return i;
}

inline fw_reference::Item plainItem(quint8 type, const QByteArray &name, const QByteArray &data)
{
    fw_reference::Item i = item(type, name, data);
    i.plain = true;
    return i;
}

inline fw_reference::Item partialRun(const QByteArray &name, const QByteArray &data, quint32 runLength)
{
    fw_reference::Item i = item(1, name, data);
    i.runLength = runLength;
    return i;
}

inline fw_reference::Item reserveArea(quint8 type, const QByteArray &name, const QByteArray &data, quint32 address,
                                      quint32 size, const QByteArray &reserveName)
{
    fw_reference::Item i = item(type, name, data);
    i.reserveAddress = address;
    i.reserveSize = size;
    i.reserveName = reserveName;
    return i;
}

inline fw_reference::Item extended(quint8 type, const QByteArray &name, const QByteArray &data,
                                   std::initializer_list<quint32> parameters, const QByteArray &text)
{
    fw_reference::Item i = item(type, name, data);
    int p = 0;
    for (quint32 value : parameters)
        i.parameters[p++] = value;
    i.text = text;
    return i;
}

using fw_reference::pattern;

// Version 4, alignment 512, magic "ZR_FW": one item of every kind the
// writer treats differently. 10 heads end the table at 864, so the data
// starts at 1024.
inline fw_reference::Image allKinds()
{
    fw_reference::Image image;
    image.key = 0x1234;
    image.version = 4;
    image.alignment = 512;
    image.chipName = "TESTCHIP";
    image.magicField = QByteArray("ZR_FW\0", 6);
    image.items = {
        item(0, "boot.bin", pattern(100, 1)),                // offset-keyed blocks from 1024
        partialRun("partial.bin", pattern(70, 2), 40),       // 40 of 96 stored bytes scrambled
        item(0x21, "whole21.bin", pattern(33, 3)),           // 31 bytes of padding
        reserveArea(50, "nvram", pattern(10, 4), 0x08010000u, 0x4000u, "nv_area"),
        plainItem(56, "v_app.bin", QByteArray("1.2.3 build 42\0\0", 16)),
        item(100, "app.bin", pattern(200, 5)),
        plainItem(101, "plain.bin", pattern(45, 6)),
        item(120, "empty.bin", QByteArray()),                // size, stored size, run and CRC all 0
        extended(60, "ext60.bin", pattern(50, 7), {1, 0x80000000u, 3, 0xFFFFFFFFu}, "ext text"),
    };
    return image;
}

// Version 3, alignment 0 (data right after the table), magic "ZRFW", chip
// "rv350p": types 0 and 0x20 stored plain by the chip rule, the ordinary
// item still scrambled. 5 heads end the table at 464.
inline fw_reference::Image plainChip()
{
    fw_reference::Image image;
    image.key = 0xBEEF;
    image.version = 3;
    image.alignment = 0;
    image.chipName = "rv350p";
    image.magicField = QByteArray("ZRFW\0\0", 6);
    image.items = {
        item(0, "boot.bin", pattern(64, 11)),
        item(0x20, "whole20.bin", pattern(40, 12)),
        item(100, "app.bin", pattern(33, 13)),
        extended(65, "ext65.bin", pattern(96, 14), {0x65, 0, 0, 0}, "twelve_bytes"),
    };
    return image;
}

// Version 3, alignment 4096: two offset-keyed items at 4096 and 4192, so
// their blocks are keyed with key ^ 0x400, key ^ 0x408, ... and key ^ 0x418.
inline fw_reference::Image offsetKeyed4096()
{
    fw_reference::Image image;
    image.key = 0x8001;
    image.version = 3;
    image.alignment = 4096;
    image.chipName = "RV350PX"; // another chip: the rule does not apply
    image.items = {
        item(0, "keyed.bin", pattern(70, 21)),
        item(0, "keyed2.bin", pattern(32, 22)),
    };
    return image;
}

// Version 2: the header carries no alignment (0), the data starts at 512.
// A 12-byte reserve name and a 16-byte item name fill their fields without
// a NUL; a type-1 item with an empty run is stored plain.
inline fw_reference::Image version2()
{
    fw_reference::Image image;
    image.key = 0x5A5A;
    image.version = 2;
    image.alignment = 512;
    image.chipName = "";
    image.magicField = QByteArray("ZRFW\0\0", 6);
    image.items = {
        reserveArea(68, "calib", pattern(20, 31), 0xFFFFFFFFu, 0x100u, "twelve_chars"),
        item(200, "sixteen_chars_ab", pattern(64, 32)),
        partialRun("partial0.bin", pattern(50, 33), 0),
    };
    return image;
}

// What older writers left and the writer never makes: key bytes not of the
// writer's generator, a "ZRFW" magic padded with 0xFF, stale head indexes,
// an extended item ahead of the ordinary ones, and a type-1 run that starts
// 32 bytes into the data.
inline fw_reference::Image legacy()
{
    fw_reference::Image image;
    image.key = 0x0F0F;
    // Filler bytes 0, 3, 6, ... 45 sum to 360 = 104 mod 256: threshold 104.
    // Code byte 16 + i is 0x20 (below 104: bit 1) or 0xC0 (bit 0), XOR filler byte 15 - i.
    QByteArray keyData(32, '\0');
    for (int i = 0; i < 16; ++i) {
        keyData[i] = char(3 * i);
        keyData[16 + i] = char((((0x0F0F >> i) & 1) ? 0x20 : 0xC0) ^ (3 * (15 - i)));
    }
    image.keyData = keyData;
    image.version = 4;
    image.alignment = 512;
    image.chipName = "LEGACY";
    image.magicField = QByteArray("ZRFW\xFF\xFF", 6);
    image.indexBase = 7;
    fw_reference::Item midRun = item(1, "midrun.bin", pattern(100, 41));
    midRun.scrambleOffset = 32;
    midRun.scrambleSize = 32;
    image.items = {
        extended(60, "first_ext", pattern(10, 42), {0xA, 0xB, 0xC, 0xD}, "abc"),
        midRun,
        item(0x22, "whole22.bin", pattern(1, 43)),
    };
    return image;
}

inline QList<GoldenImage> images()
{
    return {
        {"v4_align512_magic_zr_fw_all_kinds.fw", allKinds(),
         {1024, 1152, 1248, 1312, 1344, 1376, 1600, 1664, 1664, 1728}, true},
        {"v3_align0_magic_zrfw_plain_chip.fw", plainChip(), {464, 528, 592, 656, 752}, true},
        {"v3_align4096_offset_keyed.fw", offsetKeyed4096(), {4096, 4192, 4224}, true},
        {"v2_no_alignment_field_full_text_fields.fw", version2(), {512, 544, 608, 672}, true},
        {"v4_legacy_hand_key_ff_magic_midrun.fw", legacy(), {512, 544, 672, 704}, false},
        // app.bin (head 5, data at 1376) with its byte 5 flipped: the data CRC fails.
        {"v4_align512_all_kinds_bad_data_crc.fw", allKinds(),
         {1024, 1152, 1248, 1312, 1344, 1376, 1600, 1664, 1664, 1728}, false, 1376 + 5},
    };
}

inline QList<GoldenContainer> containers()
{
    using namespace fv_reference;
    Container all;
    all.version = 1;
    Entry payload = entry(Payload, pattern(45, 51));
    payload.flags = 0x01;
    all.entries = {entry(VersionInfo, versionInfo(GoodBuildTime, "V2.0.1")), payload,
                   entry(NamedBlock, "block", "cfg.ini"), entry(Value32, QByteArray::fromHex("a5a5a5a5")),
                   entry(7, "ignored")};

    Container zeroMagic;
    zeroMagic.magic = QByteArray(4, '\0');
    zeroMagic.version = 4;
    zeroMagic.reserved = QByteArray(14, '\0');
    zeroMagic.entries = {entry(Payload, pattern(33, 52))};

    // 190453858 s after 2016-01-01 is the last build time refused.
    Container badTime = withVersionAndPayload(pattern(20, 53), versionInfo(190453858u, "V0.9"));

    return {
        {"container_zrfv_v1_version_payload_named_value.fv", all},
        {"container_zero_magic_v4_payload_only.fv", zeroMagic},
        {"container_bad_build_time.fv", badTime},
    };
}

} // namespace golden
