#pragma once

// One table of damaged FW images, each with the reader's check that must
// refuse it: a small image of every record kind made by the tests' own
// encoder, then one field or byte changed at a time, every other check kept
// valid. The reader's test asserts the check in process; the command and
// viewer tests run the same images through their programs.

#include "fw_reference.h"
#include "zr_fw_head_table.h"

#include <QByteArray>
#include <QList>
#include <QPair>

namespace fw_refusals {

constexpr quint16 Key = 0x1234;

// Six heads end the table at 544, so the data starts at 1024:
//   head 0  type 100 "app.bin"    70 bytes at 1024, scrambled (96 stored)
//   head 1  type 1   "part.bin"   40 bytes at 1120, first 16 scrambled
//   head 2  type 50  "nv"          8 bytes at 1184, reserve area
//   head 3  type 101 "plain.bin"  10 bytes at 1216, plain
//   head 4  type 60  "ext.bin"    20 bytes at 1248, extended
//   head 5  tail at 1280; 1344 bytes in all
inline fw_reference::Image model()
{
    fw_reference::Image image;
    image.key = Key;
    fw_reference::Item app;
    app.type = 100;
    app.name = "app.bin";
    app.data = fw_reference::pattern(70, 1);
    fw_reference::Item part;
    part.type = 1;
    part.name = "part.bin";
    part.data = fw_reference::pattern(40, 2);
    part.runLength = 16;
    fw_reference::Item nv;
    nv.type = 50;
    nv.name = "nv";
    nv.data = fw_reference::pattern(8, 3);
    nv.reserveAddress = 0x8000;
    nv.reserveSize = 0x1000;
    nv.reserveName = "nv_area";
    fw_reference::Item plain;
    plain.type = 101;
    plain.name = "plain.bin";
    plain.data = fw_reference::pattern(10, 4);
    plain.plain = true;
    fw_reference::Item ext;
    ext.type = 60;
    ext.name = "ext.bin";
    ext.data = fw_reference::pattern(20, 5);
    ext.parameters[0] = 7;
    ext.text = "ext";
    image.items = {app, part, nv, plain, ext};
    return image;
}

inline QByteArray image()
{
    static const QByteArray bytes = model().build();
    return bytes;
}

// Name and type of head i of the model ("tail.bin", 255 for the last).
inline QString headName(int index)
{
    const fw_reference::Image m = model();
    return index < m.items.size() ? QString::fromUtf8(m.items.at(index).name) : QStringLiteral("tail.bin");
}

inline quint8 headType(int index)
{
    const fw_reference::Image m = model();
    return index < m.items.size() ? m.items.at(index).type : quint8(255);
}

struct Refusal
{
    QByteArray name;
    QByteArray bytes;
    int code;             // 0 accepted, -1 not an image, -50 newer than supported
    ZR_FW_CHECK check;    // the reader's check that refuses it
    QByteArray checkName; // that check as the tools name it ("[check data-crc, ...]")
    int headIndex;        // the head concerned, -1 for the header and the tail
};

// The names users and scripts see, written out here rather than taken from
// the reader, so that a renamed or swapped name shows.
inline QByteArray checkName(ZR_FW_CHECK check)
{
    using C = ZR_FW_CHECK;
    const QList<QPair<C, QByteArray>> names{
        {C::None, "none"},
        {C::ImageTooShort, "image-too-short"},
        {C::TailMarker, "tail-marker"},
        {C::TailKeyCrc, "tail-key-crc"},
        {C::TailMagic, "tail-magic"},
        {C::HeaderCrc, "header-crc"},
        {C::ImageSize, "image-size"},
        {C::Version, "version"},
        {C::TableRange, "table-range"},
        {C::TableCrc, "table-crc"},
        {C::HeadRange, "head-range"},
        {C::DataCrc, "data-crc"},
        {C::ScrambleRun, "scramble-run"},
    };
    for (const auto &entry : names) {
        if (entry.first == check)
            return entry.second;
    }
    return "<no name written down for this check>";
}

inline QByteArray flipped(QByteArray bytes, int at, char mask = 0x5A)
{
    bytes[at] = char(bytes.at(at) ^ mask);
    return bytes;
}

inline QList<Refusal> all()
{
    using fw_reference::get16;
    using fw_reference::get32;
    using fw_reference::put16;
    using fw_reference::put32;
    using C = ZR_FW_CHECK;
    const QByteArray good = image();
    const int size = good.size();
    const int n = model().headCount();
    const int tail = size - 64;
    QList<Refusal> rows;
    auto add = [&](const QByteArray &name, const QByteArray &bytes, C check, int head = -1) {
        rows.append({name, bytes, check == C::None ? 0 : check == C::Version ? -50 : -1, check, checkName(check), head});
    };
    auto header = [&](auto edit) { return fw_reference::editHeader(good, Key, edit); };
    auto head = [&](int i, auto edit) { return fw_reference::editHead(good, Key, i, edit); };

    add("valid", good, C::None);

    // Too short, cut, lengthened.
    add("empty", QByteArray(), C::ImageTooShort);
    add("511 bytes", QByteArray(447, '\xFF') + good.right(64), C::ImageTooShort);
    for (int length = 16; length < size; length += 16)
        add("truncated to " + QByteArray::number(length), good.left(length),
            length < 512 ? C::ImageTooShort : C::TailMarker);
    add("truncated by 1", good.left(size - 1), C::TailMarker);
    add("1 byte appended", good + QByteArray(1, '\0'), C::TailMarker);
    add("5 bytes appended", good + QByteArray(5, '\0'), C::TailMarker);
    // The tail is found 16 bytes (or 4 KiB) back, but the size is wrong.
    add("16 bytes appended", good + QByteArray(16, '\xFF'), C::ImageSize);
    add("tail appended again", good + good.right(64), C::ImageSize);
    add("4 KiB appended", good + QByteArray(4096, '\0'), C::ImageSize);

    // The tail record.
    for (int i = 0; i < 6; ++i)
        add("tail marker byte " + QByteArray::number(i), flipped(good, tail + 0x22 + i), C::TailMarker);
    add("tail key CRC", flipped(good, tail + 0x20), C::TailKeyCrc);
    add("tail key data", flipped(good, tail + 5), C::TailKeyCrc);
    {
        // Another key with a valid key CRC: the header no longer descrambles.
        QByteArray otherKey = good;
        const QByteArray keyData = fw_reference::encodeKey(Key ^ 0x0101, 1);
        otherKey.replace(tail, 32, keyData);
        put16(otherKey, tail + 0x20, fw_reference::crc16(keyData));
        add("tail key replaced, key CRC valid", otherKey, C::HeaderCrc);
    }
    for (const QByteArray &magic : {QByteArray("zr_fw"), QByteArray("ZR_FX"), QByteArray(), QByteArray("ZRFWX")}) {
        QByteArray bytes = good;
        bytes.replace(tail + 0x30, 6, magic.leftJustified(6, '\0'));
        add("tail magic \"" + magic + "\"", bytes, C::TailMagic);
    }
    add("tail reserved byte", flipped(good, tail + 0x28), C::DataCrc, n - 1);

    // Any stored header byte changed: the header CRC.
    for (int at : {0x00, 0x01, 0x02, 0x04, 0x08, 0x0A, 0x0C, 0x0E, 0x10, 0x3F})
        add("stored header byte " + QByteArray::number(at), flipped(good, at), C::HeaderCrc);

    // Header fields with the header CRC made valid again.
    for (quint32 value : {quint32(size + 1), quint32(size - 1), 0u, 0xFFFFFFFFu})
        add("image size " + QByteArray::number(value), header([value](QByteArray &h) { put32(h, 0x04, value); }),
            C::ImageSize);
    add("version 5", header([](QByteArray &h) { put16(h, 0x0A, 5); }), C::Version);
    add("version 0xFFFF", header([](QByteArray &h) { put16(h, 0x0A, 0xFFFF); }), C::Version);
    add("version 5, wrong size", header([size](QByteArray &h) {
            put16(h, 0x0A, 5);
            put32(h, 0x04, quint32(size + 1));
        }),
        C::ImageSize);
    add("head count 0, table CRC kept", header([](QByteArray &h) { put16(h, 0x08, 0); }), C::TableCrc);
    add("head count + 1, table CRC kept", header([n](QByteArray &h) { put16(h, 0x08, quint16(n + 1)); }),
        C::TableCrc);
    {
        // The extra record is filler; with the table CRC valid it still points nowhere.
        const quint16 crc = fw_reference::crc16(good.constData() + 64, 80 * (n + 1));
        add("head count + 1, table CRC valid", header([n, crc](QByteArray &h) {
                put16(h, 0x08, quint16(n + 1));
                put16(h, 0x02, crc);
            }),
            C::HeadRange, n);
    }
    add("table reaches past the end",
        header([size](QByteArray &h) { put16(h, 0x08, quint16((size - 64) / 80 + 1)); }), C::TableRange);
    add("head count 0xFFFF", header([](QByteArray &h) { put16(h, 0x08, 0xFFFF); }), C::TableRange);
    add("table CRC", header([](QByteArray &h) { put16(h, 0x02, get16(h, 0x02) ^ 1); }), C::TableCrc);

    // Any stored file-head byte changed: the table CRC. Field k in head k mod N.
    const int headFields[] = {0x00, 0x01, 0x02, 0x04, 0x06, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x38, 0x3C, 0x40};
    for (int k = 0; k < int(sizeof(headFields) / sizeof(headFields[0])); ++k)
        add("head " + QByteArray::number(k % n) + " stored byte " + QByteArray::number(headFields[k]),
            flipped(good, 64 + 80 * (k % n) + headFields[k]), C::TableCrc);

    // File-head fields with every CRC made valid again.
    for (int i = 0; i < n; ++i) {
        const QByteArray plain = fw_reference::plainHead(good, Key, i);
        const quint8 type = quint8(plain.at(0x00));
        const quint32 offset = get32(plain, 0x08);
        const quint32 stored = get32(plain, 0x10);
        const bool extended = fw_reference::isExtended(type);
        const bool isTail = type == 255;
        const QByteArray prefix = "head " + QByteArray::number(i) + " (type " + QByteArray::number(type) + "): ";
        auto set32 = [&](int at, quint32 value) {
            return head(i, [at, value](QByteArray &h) { put32(h, at, value); });
        };
        add(prefix + "data CRC", head(i, [](QByteArray &h) { put16(h, 0x04, get16(h, 0x04) ^ 1); }), C::DataCrc, i);
        if (!isTail) // the tail's first bytes are its key data, with a check of their own
            add(prefix + "stored data byte", flipped(good, int(offset), 0x01), C::DataCrc, i);
        add(prefix + "padding byte", flipped(good, int(offset + stored) - 1, 0x01), C::DataCrc, i);
        add(prefix + "offset at the end", set32(0x08, quint32(size)), C::HeadRange, i);
        add(prefix + "offset 0xFFFFFFFF", set32(0x08, 0xFFFFFFFFu), C::HeadRange, i);
        // 32 bytes on, the stored bytes are someone else's, or past the end.
        add(prefix + "offset + 32", set32(0x08, offset + 32), offset + 32 + stored > quint32(size) ? C::HeadRange : C::DataCrc,
            i);
        add(prefix + "size above stored size", set32(0x0C, stored + 1), C::HeadRange, i);
        add(prefix + "size 0xFFFFFFFF", set32(0x0C, 0xFFFFFFFFu), C::HeadRange, i);
        add(prefix + "stored size + 32", set32(0x10, stored + 32),
            offset + stored + 32 > quint32(size) ? C::HeadRange : C::DataCrc, i);
        add(prefix + "stored size 0xFFFFFFFF", set32(0x10, 0xFFFFFFFFu), C::HeadRange, i);
        // 0xFFFFFFE0 + 0x40 wraps to 0x20 in 32 bits.
        add(prefix + "offset + stored size wrap 32 bits", head(i, [](QByteArray &h) {
                put32(h, 0x08, 0xFFFFFFE0u);
                put32(h, 0x10, 0x40);
            }),
            C::HeadRange, i);
        if (extended || isTail) {
            add(prefix + "offset high half", set32(0x38, 1), C::HeadRange, i);
            add(prefix + "offset high half 0xFFFFFFFF", set32(0x38, 0xFFFFFFFFu), C::HeadRange, i);
        }
        if (extended)
            add(prefix + "size high half", set32(0x3C, 1), C::HeadRange, i);
        if (!extended && !isTail) {
            add(prefix + "scramble size past the data", set32(0x18, stored + 1), C::ScrambleRun, i);
            add(prefix + "scramble offset past the data", head(i, [stored](QByteArray &h) {
                    put32(h, 0x14, stored);
                    put32(h, 0x18, 1);
                }),
                C::ScrambleRun, i);
            add(prefix + "scramble offset 0xFFFFFFFF", head(i, [](QByteArray &h) {
                    put32(h, 0x14, 0xFFFFFFFFu);
                    put32(h, 0x18, 1);
                }),
                C::ScrambleRun, i);
            add(prefix + "scramble offset + size wrap 32 bits", head(i, [](QByteArray &h) {
                    put32(h, 0x14, 0xFFFFFFE0u);
                    put32(h, 0x18, 0x40);
                }),
                C::ScrambleRun, i);
            add(prefix + "scramble offset and size 0xFFFFFFFF", head(i, [](QByteArray &h) {
                    put32(h, 0x14, 0xFFFFFFFFu);
                    put32(h, 0x18, 0xFFFFFFFFu);
                }),
                C::ScrambleRun, i);
        }
    }
    // A plain head that names a scramble offset but no run is fine.
    add("plain head with a stray scramble offset", head(3, [](QByteArray &h) { put32(h, 0x14, 0xFFFFFFFFu); }),
        C::None);
    return rows;
}

// The first row of that name.
inline Refusal row(const QByteArray &name)
{
    for (const Refusal &r : all()) {
        if (r.name == name)
            return r;
    }
    return {name, QByteArray(), 0, ZR_FW_CHECK::None, QByteArray(), -1};
}

} // namespace fw_refusals
