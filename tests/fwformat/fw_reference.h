#pragma once

// The tests' own encoder of FW images, written from the format description
// alone: literal offsets, a bitwise CRC and a keystream clocked bit by bit.
// It includes nothing of the project, so a wrong offset or constant there
// cannot hide behind the same one here. Only the choices the format leaves
// open are taken over from the writer (the key-encoding generator and its
// seed), so that the writer can be held to the same bytes.

#include <QByteArray>
#include <QList>
#include <QVector>
#include <QtEndian>
#include <QtGlobal>

namespace fw_reference {

// ---- Arithmetic -------------------------------------------------------------

// CRC-16/XMODEM, one bit at a time: polynomial 0x1021, start 0, no
// reflection, no final XOR.
inline quint16 crc16(const char *data, qint64 length, quint16 crc = 0)
{
    for (qint64 i = 0; i < length; ++i) {
        crc ^= quint16(uchar(data[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

inline quint16 crc16(const QByteArray &bytes)
{
    return crc16(bytes.constData(), bytes.size());
}

// One keystream over the run: the register starts at key ^ (address >> 2)
// and is clocked once (a zero bit into the CRC register) before every byte
// but the first; each byte is XORed with the register's low byte.
inline void scrambleRun(quint16 key, char *data, qint64 length, quint32 address)
{
    quint16 reg = quint16(key ^ (address >> 2));
    for (qint64 i = 0; i < length; ++i) {
        if (i > 0)
            reg = (reg & 0x8000) ? quint16((reg << 1) ^ 0x1021) : quint16(reg << 1);
        data[i] = char(uchar(data[i]) ^ uchar(reg & 0xFF));
    }
}

// 32-byte blocks, each a run of its own keyed from its own address.
inline void scrambleBlocks(quint16 key, char *data, qint64 length, quint32 startAddress)
{
    for (qint64 at = 0; at < length; at += 32)
        scrambleRun(quint16(key ^ ((startAddress + quint32(at)) >> 2)), data + at, qMin<qint64>(32, length - at), 0);
}

inline void put16(QByteArray &bytes, int at, quint16 value) { qToLittleEndian<quint16>(value, bytes.data() + at); }
inline void put32(QByteArray &bytes, int at, quint32 value) { qToLittleEndian<quint32>(value, bytes.data() + at); }
inline quint16 get16(const QByteArray &bytes, int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }
inline quint32 get32(const QByteArray &bytes, int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }

// Text field: the bytes, cut to the field, NUL-padded.
inline void putText(QByteArray &bytes, int at, int fieldSize, const QByteArray &text)
{
    bytes.replace(at, fieldSize, text.left(fieldSize).leftJustified(fieldSize, '\0'));
}

// The writer's seed and generator for the key bytes (the format leaves both
// open): seed 0x2E71, state = state * 1103515245 + 12345, value = bits 16..30.
constexpr quint16 WriterKeySeed = 0x2E71;

// Threshold of a key block: the filler half's byte sum mod 256, pulled to
// 85 below 17 and to 170 above 223.
inline int keyThreshold(const QByteArray &keyData)
{
    int sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += uchar(keyData.at(i));
    sum &= 0xFF;
    return sum <= 16 ? 85 : sum >= 224 ? 170 : sum;
}

inline QByteArray encodeKey(quint16 key, quint16 seed = WriterKeySeed)
{
    quint32 state = seed;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    QByteArray data(32, '\0');
    for (int i = 0; i < 16; ++i)
        data[i] = char(next() & 0xFF);
    const quint32 t = quint32(keyThreshold(data));
    for (int i = 0; i < 16; ++i) {
        const quint32 r = next();
        const quint32 v = ((key >> i) & 1) ? r % t : t + r % (256 - t);
        data[16 + i] = char(uchar(v) ^ uchar(data.at(15 - i)));
    }
    return data;
}

inline quint16 decodeKey(const QByteArray &keyData)
{
    const int t = keyThreshold(keyData);
    quint16 key = 0;
    for (int i = 0; i < 16; ++i) {
        if ((uchar(keyData.at(15 - i)) ^ uchar(keyData.at(16 + i))) < t)
            key = quint16(key | (1u << i));
    }
    return key;
}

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

// ---- The image ----------------------------------------------------------------

// One file head and its data. Ordinary items and extended items (types 60
// and 65) go in the table in the order given; the tail is added last.
struct Item
{
    quint8 type = 100;
    QByteArray name;
    QByteArray data;
    bool plain = false;        // stored unscrambled (types other than 0, 1, 0x20..0x22)
    quint32 runLength = 0;     // type 1: length of the scrambled run
    quint32 scrambleOffset = 0;  // start of the run within the data (the writer writes 0)
    qint64 scrambleSize = -1;  // -1: by the rules of the type
    quint32 reserveAddress = 0; // types 50 and 68
    quint32 reserveSize = 0;
    QByteArray reserveName;
    quint32 parameters[4] = {}; // types 60 and 65
    QByteArray text;
};

inline bool isExtended(quint8 type) { return type == 60 || type == 65; }
inline bool isReserve(quint8 type) { return type == 50 || type == 68; }

inline bool isPlainChip(const QByteArray &chipName)
{
    return chipName.toUpper() == "RV350P";
}

struct Image
{
    quint16 key = 0x1234;
    QByteArray keyData;        // empty: the writer's encoding of the key
    quint16 version = 4;
    quint16 alignment = 512;   // data start; the header carries it from version 3 on
    QByteArray chipName = "TESTCHIP";
    QByteArray magicField = QByteArray("ZR_FW\0", 6); // all 6 bytes as stored
    QList<Item> items;
    int indexBase = 0;         // stored index of head i is indexBase + i (readers ignore it)

    int headCount() const { return items.size() + 1; }

    // Rounded to the alignment from version 3 on; an older header carries
    // none and its data starts on a multiple of 512.
    qint64 dataStart() const
    {
        const qint64 tableEnd = 64 + 80 * qint64(headCount());
        const quint16 rounding = version >= 3 ? alignment : 512;
        return rounding == 0 ? tableEnd : (tableEnd + rounding - 1) / rounding * rounding;
    }

    static qint64 storedSize(qint64 size) { return (size + 31) / 32 * 32; }

    quint32 scrambleSizeOf(const Item &item) const
    {
        const quint32 stored = quint32(storedSize(item.data.size()));
        if (item.scrambleSize >= 0)
            return quint32(item.scrambleSize);
        if (isExtended(item.type))
            return 0;
        if (item.type == 1)
            return qMin(item.runLength, stored);
        if (item.type == 0 || (item.type >= 0x20 && item.type <= 0x22))
            return isPlainChip(chipName) ? 0 : stored;
        return item.plain ? 0 : stored;
    }

    QByteArray tailRecord() const
    {
        QByteArray tail(64, '\0');
        const QByteArray key = keyData.isEmpty() ? encodeKey(this->key) : keyData;
        tail.replace(0x00, 32, key);
        put16(tail, 0x20, crc16(key));
        tail.replace(0x22, 6, QByteArray::fromHex("139265367342"));
        tail.replace(0x30, 6, magicField);
        return tail;
    }

    // Data offset of every head, the tail's last.
    QVector<quint32> offsets() const
    {
        QVector<quint32> result;
        qint64 at = dataStart();
        for (const Item &item : items) {
            result.append(quint32(at));
            at += storedSize(item.data.size());
        }
        result.append(quint32(at));
        return result;
    }

    QByteArray build() const
    {
        const int n = headCount();
        const QVector<quint32> at = offsets();
        QByteArray table;
        QByteArray data;
        for (int i = 0; i < items.size(); ++i) {
            const Item &item = items.at(i);
            const int stored = int(storedSize(item.data.size()));
            QByteArray bytes = item.data + QByteArray(stored - item.data.size(), '\xFF');
            const quint32 runSize = scrambleSizeOf(item);
            // A run that leaves the stored bytes is written as given but scrambled only inside them.
            if (runSize > 0 && item.scrambleOffset < quint32(stored))
                scrambleBlocks(key, bytes.data() + item.scrambleOffset,
                               qMin<qint64>(runSize, stored - item.scrambleOffset), item.type == 0 ? at[i] : 0);

            QByteArray head(80, '\0');
            head[0x00] = char(item.type);
            put16(head, 0x02, quint16(indexBase + i));
            put16(head, 0x04, crc16(bytes));
            put32(head, 0x08, at[i]);
            put32(head, 0x0C, quint32(item.data.size()));
            put32(head, 0x10, quint32(stored));
            put32(head, 0x14, item.scrambleOffset);
            put32(head, 0x18, runSize);
            if (isReserve(item.type)) {
                put32(head, 0x1C, item.reserveAddress);
                put32(head, 0x20, item.reserveSize);
                putText(head, 0x24, 12, item.reserveName);
            }
            if (isExtended(item.type)) {
                for (int p = 0; p < 4; ++p)
                    put32(head, 0x1C + 4 * p, item.parameters[p]);
                putText(head, 0x2C, 12, item.text);
            }
            putText(head, 0x40, 16, item.name);
            table += head;
            data += bytes;
        }
        const QByteArray tail = tailRecord();
        QByteArray tailHead(80, '\0');
        tailHead[0x00] = char(0xFF);
        put16(tailHead, 0x02, quint16(indexBase + n - 1));
        put16(tailHead, 0x04, crc16(tail));
        put32(tailHead, 0x08, at[n - 1]);
        put32(tailHead, 0x0C, 64);
        put32(tailHead, 0x10, 64);
        putText(tailHead, 0x40, 16, "tail.bin");
        table += tailHead;
        data += tail;

        for (int i = 0; i < n; ++i)
            scrambleRun(key, table.data() + 80 * i, 80, 0);

        const qint64 start = dataStart();
        QByteArray header(64, '\0');
        put16(header, 0x02, crc16(table));
        put32(header, 0x04, quint32(start + data.size()));
        put16(header, 0x08, quint16(n));
        put16(header, 0x0A, version);
        put16(header, 0x0C, version >= 3 ? alignment : 0);
        putText(header, 0x10, 48, chipName);
        put16(header, 0x00, crc16(header.constData() + 2, 62));
        scrambleRun(key, header.data(), 64, 0);

        const QByteArray filler(int(start - 64 - table.size()), '\xFF');
        return header + table + filler + data;
    }
};

// ---- Edits of a built image that keep every other check valid -------------

// Plain copies of the header and of head i.
inline QByteArray plainHeader(const QByteArray &image, quint16 key)
{
    QByteArray header = image.left(64);
    scrambleRun(key, header.data(), 64, 0);
    return header;
}

inline QByteArray plainHead(const QByteArray &image, quint16 key, int index)
{
    QByteArray head = image.mid(64 + 80 * index, 80);
    scrambleRun(key, head.data(), 80, 0);
    return head;
}

// Rewrites the header after edit(plain header); the header CRC is made
// valid again unless fixCrc is false.
template <typename Edit>
QByteArray editHeader(QByteArray image, quint16 key, Edit edit, bool fixCrc = true)
{
    QByteArray header = plainHeader(image, key);
    edit(header);
    if (fixCrc)
        put16(header, 0x00, crc16(header.constData() + 2, 62));
    scrambleRun(key, header.data(), 64, 0);
    image.replace(0, 64, header);
    return image;
}

// Rewrites head i after edit(plain head) and makes the table and header
// CRCs valid again, so only what the edit did is wrong with the image.
template <typename Edit>
QByteArray editHead(QByteArray image, quint16 key, int index, Edit edit)
{
    QByteArray head = plainHead(image, key, index);
    edit(head);
    scrambleRun(key, head.data(), 80, 0);
    image.replace(64 + 80 * index, 80, head);
    const int count = get16(plainHeader(image, key), 0x08);
    const quint16 tableCrc = crc16(image.constData() + 64, 80 * qint64(count));
    return editHeader(image, key, [tableCrc](QByteArray &header) { put16(header, 0x02, tableCrc); });
}

// ---- Strict reading ------------------------------------------------------------

// One file head of an image read, with its data descrambled as the head says.
struct ReadItem
{
    quint8 type = 0;
    QByteArray name;           // the field's bytes up to the first NUL
    QByteArray data;           // descrambled, without padding
    quint32 offset = 0;
    quint32 storedSize = 0;
    quint32 scrambleOffset = 0;
    quint32 scrambleSize = 0;
    quint32 reserveAddress = 0;
    quint32 reserveSize = 0;
    QByteArray reserveName;
    quint32 parameters[4] = {};
    QByteArray text;
};

struct ReadImage
{
    QByteArray refusal;        // empty when every check passed
    quint16 key = 0;
    quint16 version = 0;
    quint16 alignmentField = 0;
    QByteArray chipName;
    qint64 dataStart = 0;
    QList<ReadItem> items;     // every head in table order, the tail's last

    bool ok() const { return refusal.isEmpty(); }
};

inline QByteArray fieldText(const QByteArray &record, int at, int fieldSize)
{
    const QByteArray field = record.mid(at, fieldSize);
    const int nul = field.indexOf('\0');
    return nul < 0 ? field : field.left(nul);
}

// Reads an image the way a reader that knows only the format description
// would, and holds it to the layout the format prescribes: the tail record
// as the last 64 bytes, the data start rounded to the header's alignment
// from version 3 on and to 512 before (where the alignment field is 0),
// the items' data one after another from there in table order, each padded
// with 0xFF to a multiple of 32, and every CRC. refusal names the first
// check that fails.
inline ReadImage readStrict(const QByteArray &bytes)
{
    ReadImage image;
    auto refuse = [&image](const QByteArray &why) {
        image.refusal = why;
        return image;
    };
    const qint64 length = bytes.size();
    if (length < 512)
        return refuse("shorter than 512 bytes");
    const QByteArray tail = bytes.right(64);
    if (tail.mid(0x22, 6) != QByteArray::fromHex("139265367342"))
        return refuse("no tail marker in the last 64 bytes");
    if (crc16(tail.constData(), 32) != get16(tail, 0x20))
        return refuse("key CRC");
    QByteArray magic = tail.mid(0x30, 6);
    for (int i = 5; i >= 1 && uchar(magic.at(i)) == 0xFF; --i)
        magic[i] = '\0';
    const QByteArray magicText = fieldText(magic, 0, 6);
    if (magicText != "ZR_FW" && magicText != "ZRFW")
        return refuse("tail magic");
    image.key = decodeKey(tail.left(32));

    const QByteArray header = plainHeader(bytes, image.key);
    if (crc16(header.constData() + 2, 62) != get16(header, 0x00))
        return refuse("header CRC");
    if (get32(header, 0x04) != quint32(length))
        return refuse("image size");
    image.version = get16(header, 0x0A);
    if (image.version > 4)
        return refuse("version");
    image.alignmentField = get16(header, 0x0C);
    if (image.version < 3 && image.alignmentField != 0)
        return refuse("alignment field of a header before version 3");
    if (get16(header, 0x0E) != 0)
        return refuse("reserved header bytes");
    image.chipName = fieldText(header, 0x10, 48);
    const int n = get16(header, 0x08);
    if (n < 1 || 64 + 80 * qint64(n) > length)
        return refuse("head count");
    if (crc16(bytes.constData() + 64, 80 * qint64(n)) != get16(header, 0x02))
        return refuse("table CRC");

    const quint16 rounding = image.version >= 3 ? image.alignmentField : 512;
    const qint64 tableEnd = 64 + 80 * qint64(n);
    image.dataStart = rounding == 0 ? tableEnd : (tableEnd + rounding - 1) / rounding * rounding;
    if (bytes.mid(int(tableEnd), int(image.dataStart - tableEnd)) != QByteArray(int(image.dataStart - tableEnd), '\xFF'))
        return refuse("filler before the data start");
    qint64 at = image.dataStart;
    for (int i = 0; i < n; ++i) {
        const QByteArray head = plainHead(bytes, image.key, i);
        ReadItem item;
        item.type = quint8(head.at(0x00));
        item.name = fieldText(head, 0x40, 16);
        item.offset = get32(head, 0x08);
        const quint32 size = get32(head, 0x0C);
        item.storedSize = get32(head, 0x10);
        item.scrambleOffset = get32(head, 0x14);
        item.scrambleSize = get32(head, 0x18);
        if (head.at(0x01) != 0 || get16(head, 0x06) != 0)
            return refuse("reserved head bytes of head " + QByteArray::number(i));
        // The type-dependent area holds only what the type uses (images
        // below 4 GiB: the high halves are 0 too).
        const int areaUsed = isReserve(item.type) ? 0x30 : isExtended(item.type) ? 0x38 : 0x1C;
        if (head.mid(areaUsed, 0x40 - areaUsed) != QByteArray(0x40 - areaUsed, '\0'))
            return refuse("type-dependent area of head " + QByteArray::number(i));
        if (item.offset != at)
            return refuse("data of head " + QByteArray::number(i) + " at " + QByteArray::number(item.offset)
                          + ", expected at " + QByteArray::number(at));
        if (item.storedSize != Image::storedSize(size) || at + item.storedSize > length)
            return refuse("stored size of head " + QByteArray::number(i));
        QByteArray stored = bytes.mid(int(at), int(item.storedSize));
        if (crc16(stored) != get16(head, 0x04))
            return refuse("data CRC of head " + QByteArray::number(i));
        if (item.scrambleSize > 0 && (isExtended(item.type) || item.type == 0xFF))
            return refuse("scrambled extended or tail head " + QByteArray::number(i));
        if (item.scrambleSize > 0) {
            if (quint64(item.scrambleOffset) + item.scrambleSize > item.storedSize)
                return refuse("scrambled run of head " + QByteArray::number(i));
            scrambleBlocks(image.key, stored.data() + item.scrambleOffset, item.scrambleSize,
                           item.type == 0 ? item.offset : 0);
        }
        if (stored.mid(int(size)) != QByteArray(int(item.storedSize - size), '\xFF'))
            return refuse("padding of head " + QByteArray::number(i));
        item.data = stored.left(int(size));
        if (isReserve(item.type)) {
            item.reserveAddress = get32(head, 0x1C);
            item.reserveSize = get32(head, 0x20);
            item.reserveName = fieldText(head, 0x24, 12);
        }
        if (isExtended(item.type)) {
            for (int p = 0; p < 4; ++p)
                item.parameters[p] = get32(head, 0x1C + 4 * p);
            item.text = fieldText(head, 0x2C, 12);
        }
        at += item.storedSize;
        image.items.append(item);
    }
    const ReadItem &last = image.items.last();
    if (last.type != 0xFF || last.name != "tail.bin" || last.offset != quint32(length - 64) || last.data != tail)
        return refuse("tail head");
    if (at != length)
        return refuse("bytes after the last item");
    return image;
}

} // namespace fw_reference
