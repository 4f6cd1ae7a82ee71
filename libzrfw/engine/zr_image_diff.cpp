#include "zr_image_diff.h"

#include "zr_crypto.h"
#include "zr_fw.h"
#include "zr_fw_reader.h"
#include "zr_fw_sink.h"
#include "zr_fw_source.h"
#include "zr_image_listing.h"
#include "zr_view_io.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

using namespace zr_fw_layout;
using zr_view_io::printable;

namespace {

// The text output fits a terminal of this width.
constexpr int TerminalWidth = 80;

// One side of the comparison: the image and its items in table order.
struct Image
{
    struct Entry
    {
        int headIndex;
        const ZR_STORED_ITEM *stored;
        QByteArray match; // type, name bytes and occurrence
        int occurrence;
    };

    zr_fw &fw;
    QString path;
    QVector<Entry> entries;

    const ZR_FW_HEAD_VIEW &head(const Entry &entry) const { return fw.decoded().heads.at(entry.headIndex).view; }
};

// One count over all the work of a run, in bytes, reported as it goes. The
// work comes in steps whose size is known at most; a step that reads less
// (the heads decided, or the data differed early) counts whole once it
// ends, so the count only grows and ends at the total.
class Meter
{
public:
    Meter(const zr_image_diff::Progress &report, quint64 total)
        : progress(report)
        , u64Total(total)
    {
    }

    void beginStep(quint64 size)
    {
        u64StepStart = u64Done;
        u64StepEnd = u64Done + qMin(size, u64Total - u64Done);
    }
    // Bytes done within the step, as a pass of its own counts them.
    void reach(quint64 doneInStep) { moveTo(u64StepStart + qMin(doneInStep, u64StepEnd - u64StepStart)); }
    void add(quint64 bytes) { moveTo(u64Done + qMin(bytes, u64StepEnd - u64Done)); }
    void endStep() { moveTo(u64StepEnd); }

private:
    void moveTo(quint64 done)
    {
        if (done < u64Done || (done == u64Done && bReported))
            return;
        u64Done = done;
        bReported = true;
        if (progress)
            progress(qint64(u64Done), qint64(u64Total));
    }

    const zr_image_diff::Progress &progress;
    quint64 u64Total;
    quint64 u64Done = 0;
    quint64 u64StepStart = 0;
    quint64 u64StepEnd = 0;
    bool bReported = false;
};

// The items of an image in table order, the tail record left out (the
// model holds no stored bytes for type 255 either).
void collectEntries(Image &image)
{
    const zr_fw &fw = image.fw;
    QVector<const ZR_STORED_ITEM *> storedOfHead(fw.decoded().heads.size(), nullptr);
    for (const zr_fw::TableEntry &entry : fw.tableOrder())
        storedOfHead[entry.headIndex] = entry.extended ? &fw.extendedItemRecords().at(entry.listIndex).stored
                                                       : &fw.itemRecords().at(entry.listIndex).stored;
    QHash<QByteArray, int> seen;
    for (int i = 0; i < storedOfHead.size(); ++i) {
        if (!storedOfHead.at(i))
            continue;
        const ZR_FW_HEAD_VIEW &view = fw.decoded().heads.at(i).view;
        // Name bytes end at the first NUL, so the NUL separates them from
        // the occurrence.
        const QByteArray key = QByteArray(1, char(view.type)) + view.nameBytes;
        const int occurrence = ++seen[key];
        image.entries.append({i, storedOfHead.at(i), key + '\0' + QByteArray::number(occurrence), occurrence});
    }
}

// The reader's verdict on an image that failed while it was compared: a
// read error, or bytes no longer matching the CRC they were checked with.
QString verdictOf(const Image &image, int i32Result)
{
    ZR_IMAGE_REPORT report;
    report.path = image.path;
    report.result = i32Result;
    report.failure = image.fw.readFailure();
    report.message = image.fw.errorText();
    return zr_image_listing::verdict(report);
}

// The same for a CRC found wrong here: the reader's own check names it.
QString changedDuringRun(const Image &image, const ZR_FW_HEAD_VIEW &head)
{
    ZR_IMAGE_REPORT report;
    report.path = image.path;
    report.result = zr_fw::ResultInvalid;
    QString text;
    if (ZR_FW_READER::checkHeadData(*image.fw.imageSource(), head, report.failure, text) == zr_fw::ResultOk) {
        // Changed back meanwhile: still not the bytes that were compared.
        report.failure.check = ZR_FW_CHECK::DataCrc;
        report.failure.headIndex = head.index;
        report.failure.type = head.type;
        report.failure.name = head.name;
        text = QStringLiteral("ERROR: File head %1 (type %2, %3) changed while it was compared")
                   .arg(QString::number(head.index), QString::number(head.type), head.name);
    }
    report.message = text;
    return zr_image_listing::verdict(report);
}

// Takes an item's data as the engine gives it out, unscrambled, and keeps
// only its digest: for long runs that do not start on a 32-byte block,
// whose keystream the slices below cannot pick up in the middle.
class DigestSink : public ZR_FW_SINK
{
public:
    explicit DigestSink(Meter &counted)
        : meter(counted)
    {
    }

    bool write(const char *data, qint64 length) override
    {
        meter.add(quint64(qMax<qint64>(0, length)));
        while (length > 0) {
            const int part = int(qMin<qint64>(length, std::numeric_limits<int>::max()));
            hash.addData(data, part);
            data += part;
            length -= part;
        }
        return true;
    }
    bool writeAt(qint64, const char *, qint64) override { return false; }
    // The engine checks the CRC in a pass of its own before a sink that
    // cannot go back; both images were checked whole just before, and the
    // engine checks it again as it goes.
    bool seekable() const override { return true; }
    QByteArray digest() { return hash.result(); }

private:
    Meter &meter;
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

// The data lies in both images in the same stored form: the same bytes
// there mean the same data.
bool sameStoredForm(const ZR_STORED_ITEM &a, const ZR_STORED_ITEM &b)
{
    const bool runA = a.runStart < a.runEnd;
    const bool runB = b.runStart < b.runEnd;
    if (a.size != b.size || runA != runB)
        return false;
    return !runA
           || (a.runStart == b.runStart && a.runEnd == b.runEnd && a.runAddress == b.runAddress && a.key == b.key);
}

// Slices start on multiples of the 32-byte block from the data's start: a
// run that starts on a block, or lies in one slice, is descrambled slice by
// slice as a whole.
bool slicesKeepBlocks(const ZR_STORED_ITEM &stored)
{
    const quint64 slice = quint64(ZR_FW_SOURCE::SliceSize);
    return stored.runStart >= stored.runEnd || stored.runStart % DataPadding == 0
           || stored.runStart / slice == (stored.runEnd - 1) / slice;
}

class DataComparer
{
public:
    DataComparer(Image &imageA, Image &imageB, Meter &counted)
        : a(imageA)
        , b(imageB)
        , meter(counted)
    {
    }

    // Whether the data of the two items differs, reading as little as the
    // heads allow. 0, or -1 with the verdict.
    int compare(const Image::Entry &entryA, const Image::Entry &entryB, ZR_ITEM_DIFF::DataCheck &check,
                bool &differs)
    {
        const ZR_FW_HEAD_VIEW &headA = a.head(entryA);
        const ZR_FW_HEAD_VIEW &headB = b.head(entryB);
        const ZR_STORED_ITEM &storedA = *entryA.stored;
        const ZR_STORED_ITEM &storedB = *entryB.stored;
        differs = false;
        if (headA.size != headB.size) {
            check = ZR_ITEM_DIFF::DataCheck::Size;
            differs = true;
            return 0;
        }
        if (headA.size == 0) {
            check = ZR_ITEM_DIFF::DataCheck::Empty;
            return 0;
        }
        if (!sameStoredForm(storedA, storedB)) {
            check = ZR_ITEM_DIFF::DataCheck::UnscrambledData;
            if (slicesKeepBlocks(storedA) && slicesKeepBlocks(storedB))
                return compareSideBySide(entryA, entryB, true, differs);
            return compareDigests(entryA, entryB, differs);
        }
        // Stored CRCs that differ over bytes of the same form differ in the
        // data unless the difference may lie in the padding.
        if (headA.dataCrc != headB.dataCrc && headA.storedSize == headB.storedSize) {
            bool paddingEqual = true;
            if (headA.storedSize > headA.size) {
                const quint64 padding = headA.storedSize - headA.size;
                if (sameBytes(headA.offset + headA.size, headB.offset + headB.size, padding, paddingEqual) != 0)
                    return -1;
            }
            if (paddingEqual) {
                check = ZR_ITEM_DIFF::DataCheck::Crc;
                differs = true;
                return 0;
            }
        }
        check = ZR_ITEM_DIFF::DataCheck::StoredBytes;
        return compareSideBySide(entryA, entryB, false, differs);
    }

    const QString &verdict() const { return qsVerdict; }

private:
    int readFailed(const Image &image)
    {
        ZR_IMAGE_REPORT report;
        report.path = image.path;
        report.result = zr_fw::ResultInvalid;
        report.failure.check = ZR_FW_CHECK::ReadError;
        report.message = QStringLiteral("ERROR: Cannot read the image: %1").arg(image.fw.imageSource()->errorString());
        qsVerdict = zr_image_listing::verdict(report);
        return -1;
    }

    // Raw bytes at the two positions, compared in slices. 0, or -1 with
    // the verdict.
    int sameBytes(quint64 offsetA, quint64 offsetB, quint64 length, bool &equal)
    {
        ZR_FW_SOURCE &sourceA = *a.fw.imageSource();
        ZR_FW_SOURCE &sourceB = *b.fw.imageSource();
        equal = true;
        for (quint64 at = 0; at < length && equal; at += quint64(ZR_FW_SOURCE::SliceSize)) {
            const qint64 part = qint64(qMin<quint64>(quint64(ZR_FW_SOURCE::SliceSize), length - at));
            const char *bytesA = sourceA.read(qint64(offsetA + at), part);
            if (!bytesA)
                return readFailed(a);
            // Each source keeps its own buffer: bytesA stays valid.
            const char *bytesB = sourceB.read(qint64(offsetB + at), part);
            if (!bytesB)
                return readFailed(b);
            meter.add(2 * quint64(part));
            equal = std::memcmp(bytesA, bytesB, size_t(part)) == 0;
        }
        return 0;
    }

    // The stored bytes side by side, their data compared as stored or,
    // when asked, descrambled slice by slice; each side's CRC is checked
    // again on the way, so bytes changed since the images were checked are
    // never taken for the same.
    int compareSideBySide(const Image::Entry &entryA, const Image::Entry &entryB, bool bDescramble, bool &differs)
    {
        const ZR_FW_HEAD_VIEW &headA = a.head(entryA);
        const ZR_FW_HEAD_VIEW &headB = b.head(entryB);
        ZR_FW_SOURCE &sourceA = *a.fw.imageSource();
        ZR_FW_SOURCE &sourceB = *b.fw.imageSource();
        const quint64 longer = qMax(headA.storedSize, headB.storedSize);
        const quint64 slice = quint64(ZR_FW_SOURCE::SliceSize);
        if (bDescramble && workA.isEmpty()) {
            workA = QByteArray(int(slice), Qt::Uninitialized);
            workB = QByteArray(int(slice), Qt::Uninitialized);
        }
        quint16 crcA = 0;
        quint16 crcB = 0;
        for (quint64 at = 0; at < longer; at += slice) {
            const qint64 partA = qint64(qMin(slice, headA.storedSize - qMin(at, headA.storedSize)));
            const qint64 partB = qint64(qMin(slice, headB.storedSize - qMin(at, headB.storedSize)));
            const char *bytesA = partA > 0 ? sourceA.read(qint64(headA.offset + at), partA) : nullptr;
            if (partA > 0 && !bytesA)
                return readFailed(a);
            // Each source keeps its own buffer: bytesA stays valid.
            const char *bytesB = partB > 0 ? sourceB.read(qint64(headB.offset + at), partB) : nullptr;
            if (partB > 0 && !bytesB)
                return readFailed(b);
            if (partA > 0)
                crcA = zr_crypto::crc16(bytesA, partA, crcA);
            if (partB > 0)
                crcB = zr_crypto::crc16(bytesB, partB, crcB);
            meter.add(quint64(partA) + quint64(partB));
            // The data lies within both stored sizes.
            const qint64 data = qint64(qMin(slice, headA.size - qMin(at, headA.size)));
            if (data == 0 || differs)
                continue;
            if (bDescramble) {
                bytesA = descrambled(a.fw, *entryA.stored, bytesA, at, data, workA);
                bytesB = descrambled(b.fw, *entryB.stored, bytesB, at, data, workB);
            }
            differs = std::memcmp(bytesA, bytesB, size_t(data)) != 0;
        }
        if (!zr_crypto::crcMatches(crcA, headA.dataCrc)) {
            qsVerdict = changedDuringRun(a, headA);
            return -1;
        }
        if (!zr_crypto::crcMatches(crcB, headB.dataCrc)) {
            qsVerdict = changedDuringRun(b, headB);
            return -1;
        }
        return 0;
    }

    // The data bytes [at, at + length) as the reader gives them out: the
    // part inside the scrambled run descrambled in work, the way the
    // engine does it slice by slice.
    static const char *descrambled(zr_fw &fw, const ZR_STORED_ITEM &stored, const char *bytes, quint64 at,
                                   qint64 length, QByteArray &work)
    {
        const quint64 from = qMax(at, stored.runStart);
        const quint64 to = qMin(at + quint64(length), stored.runEnd);
        if (from >= to)
            return bytes;
        uchar *buffer = reinterpret_cast<uchar *>(work.data());
        std::memcpy(buffer, bytes, size_t(length));
        fw.decrypt(stored.key, buffer + (from - at), qint64(to - from),
                   stored.runAddress + quint32(from - stored.runStart));
        return work.constData();
    }

    int compareDigests(const Image::Entry &entryA, const Image::Entry &entryB, bool &differs)
    {
        DigestSink sinkA(meter);
        int result = a.fw.extractData(*entryA.stored, QByteArray(), sinkA);
        if (result != 0) {
            qsVerdict = verdictOf(a, result);
            return -1;
        }
        DigestSink sinkB(meter);
        result = b.fw.extractData(*entryB.stored, QByteArray(), sinkB);
        if (result != 0) {
            qsVerdict = verdictOf(b, result);
            return -1;
        }
        differs = sinkA.digest() != sinkB.digest();
        return 0;
    }

    Image &a;
    Image &b;
    Meter &meter;
    QByteArray workA; // descrambled slices
    QByteArray workB;
    QString qsVerdict;
};

// How the data is stored as far as an image's reader sees it: plain, all
// of it scrambled, or a run (type 1 always names its run: its length is
// the item's attribute).
QString scrambleForm(const ZR_FW_HEAD_VIEW &head)
{
    if (head.scrambleSize == 0)
        return QStringLiteral("plain");
    if (head.type != TypePartialRun && head.scrambleOffset == 0 && head.scrambleSize >= head.size)
        return QStringLiteral("scrambled");
    return QStringLiteral("run %1+%2").arg(QString::number(head.scrambleOffset), QString::number(head.scrambleSize));
}

QStringList fieldChanges(const ZR_FW_HEAD_VIEW &a, const ZR_FW_HEAD_VIEW &b)
{
    QStringList changes;
    if (a.size != b.size)
        changes << QStringLiteral("size");
    if (a.storedSize != b.storedSize)
        changes << QStringLiteral("stored");
    if (a.dataCrc != b.dataCrc)
        changes << QStringLiteral("crc");
    // Extended items are stored as they are, whatever their run fields say.
    if (!isExtendedType(a.type) && scrambleForm(a) != scrambleForm(b))
        changes << QStringLiteral("scramble");
    if (isReserveType(a.type)
        && (a.reserveAddress != b.reserveAddress || a.reserveSize != b.reserveSize
            || a.reserveNameBytes != b.reserveNameBytes))
        changes << QStringLiteral("reserve");
    if (isExtendedType(a.type)) {
        if (!std::equal(std::begin(a.parameters), std::end(a.parameters), std::begin(b.parameters)))
            changes << QStringLiteral("params");
        if (a.textBytes != b.textBytes)
            changes << QStringLiteral("text");
    }
    return changes;
}

// Positions in B, in A's order, of the items both hold: the longest run
// that keeps its order stays, every other item counts as moved. So one
// item taken elsewhere is the one reported, not all those it passed.
QVector<bool> keptInOrder(const QVector<int> &positions)
{
    QVector<int> tails; // tails[l]: the index of the smallest end of an increasing run of length l + 1
    QVector<int> previous(positions.size(), -1);
    for (int k = 0; k < positions.size(); ++k) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), positions.at(k),
                                         [&positions](int index, int value) { return positions.at(index) < value; });
        const int length = int(at - tails.begin());
        previous[k] = length > 0 ? tails.at(length - 1) : -1;
        if (at == tails.end())
            tails.append(k);
        else
            *at = k;
    }
    QVector<bool> kept(positions.size(), false);
    for (int k = tails.isEmpty() ? -1 : tails.last(); k >= 0; k = previous.at(k))
        kept[k] = true;
    return kept;
}

QByteArray chipNameBytes(zr_fw &fw)
{
    const char *bytes = fw.imageSource()->read(0, HeaderSize);
    if (!bytes)
        return fw.chipName().toUtf8();
    QByteArray header(bytes, HeaderSize);
    zr_crypto::cd03_crc_encode(fw.packageKey(), header.data(), HeaderSize, 0);
    return readTextBytes(header, HeaderChipNameOffset, HeaderChipNameSize);
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + printable(text) + QLatin1Char('"');
}

QString hex(quint64 value, int width)
{
    return QStringLiteral("0x%1").arg(value, width, 16, QLatin1Char('0'));
}

bool isUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The alignment the data start follows: the header's field from the
// version that carries it on; before, the reader leaves the field alone
// and the default holds.
quint16 alignmentRead(const ZR_FW_HEADER_VIEW &header)
{
    return header.version >= FirstVersionWithAlignment ? header.alignment : DefaultAlignment;
}

void compareHeaders(zr_fw &fwA, zr_fw &fwB, QList<ZR_IMAGE_DIFF::HeaderField> &out)
{
    const ZR_FW_HEADER_VIEW &a = fwA.decoded().header;
    const ZR_FW_HEADER_VIEW &b = fwB.decoded().header;
    auto number = [&out](const char *key, const char *label, quint64 valueA, quint64 valueB, int hexWidth) {
        if (valueA == valueB)
            return;
        ZR_IMAGE_DIFF::HeaderField field;
        field.key = QLatin1String(key);
        field.label = QLatin1String(label);
        field.textA = hexWidth > 0 ? hex(valueA, hexWidth) : QString::number(valueA);
        field.textB = hexWidth > 0 ? hex(valueB, hexWidth) : QString::number(valueB);
        field.jsonA = zr_view_io::jsonNumber(quint64(valueA));
        field.jsonB = zr_view_io::jsonNumber(quint64(valueB));
        out.append(field);
    };
    auto text = [&out](const char *key, const char *label, const QByteArray &bytesA, const QByteArray &bytesB) {
        if (bytesA == bytesB)
            return;
        ZR_IMAGE_DIFF::HeaderField field;
        field.key = QLatin1String(key);
        field.label = QLatin1String(label);
        field.textA = quoted(QString::fromUtf8(bytesA));
        field.textB = quoted(QString::fromUtf8(bytesB));
        field.jsonA = QString::fromUtf8(bytesA);
        field.jsonB = QString::fromUtf8(bytesB);
        field.bytesA = bytesA;
        field.bytesB = bytesB;
        out.append(field);
    };
    number("packageKey", "package key", fwA.packageKey(), fwB.packageKey(), 4);
    text("chipName", "chip name", chipNameBytes(fwA), chipNameBytes(fwB));
    number("version", "version", a.version, b.version, 0);
    number("alignment", "alignment", alignmentRead(a), alignmentRead(b), 0);
    text("magic", "magic", fwA.magic().toUtf8(), fwB.magic().toUtf8());
}

// East Asian wide and fullwidth characters of the Basic Multilingual
// Plane: a terminal gives each two columns. A table of our own rather than
// the C library's, which knows them only in some locales and not at all on
// some systems: the text is laid out alike everywhere.
struct CodeRange
{
    char16_t first;
    char16_t last;
};
constexpr CodeRange WideCharacters[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
    {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
};

// Columns of the character that starts at text[at] (a surrogate pair is one
// character); its UTF-16 length in length. Outside the table a character
// takes as many columns as it has UTF-16 units: one in the Basic
// Multilingual Plane, two beyond it, where the wide ideographs and most
// emoji lie. So a line within 80 columns never holds more than 80 units.
int columnsAt(const QString &text, int at, int &length)
{
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
        length = 2;
        return 2;
    }
    length = 1;
    const char16_t u = c.unicode();
    const auto wide = std::upper_bound(std::begin(WideCharacters), std::end(WideCharacters), u,
                                       [](char16_t value, const CodeRange &range) { return value < range.first; });
    return wide != std::begin(WideCharacters) && u <= (wide - 1)->last ? 2 : 1;
}

int columns(const QString &text)
{
    int total = 0;
    for (int at = 0, length = 0; at < text.size(); at += length)
        total += columnsAt(text, at, length);
    return total;
}

// The longest start of the text within width columns; never half a
// character.
QString leftColumns(const QString &text, int width)
{
    int used = 0;
    int at = 0;
    while (at < text.size()) {
        int length = 0;
        const int next = columnsAt(text, at, length);
        if (used + next > width)
            break;
        used += next;
        at += length;
    }
    return text.left(at);
}

// Blanks after the text up to width columns.
QString padded(const QString &text, int width)
{
    return text + QString(qMax(0, width - columns(text)), QLatin1Char(' '));
}

// Cut to width columns, "..." marking the cut.
QString fitted(const QString &text, int width)
{
    if (columns(text) <= width)
        return text;
    return leftColumns(text, qMax(0, width - 3)) + QStringLiteral("...");
}

QString shownName(const ZR_ITEM_DIFF &item, int width)
{
    const QString inner = printable(QString::fromUtf8(item.nameBytes));
    if (columns(inner) + 2 <= width)
        return QLatin1Char('"') + inner + QLatin1Char('"');
    return QLatin1Char('"') + leftColumns(inner, qMax(0, width - 5)) + QStringLiteral("...\"");
}

QJsonObject headJson(const ZR_FW_HEAD_VIEW &head)
{
    QJsonObject side;
    side.insert(QStringLiteral("index"), head.index);
    side.insert(QStringLiteral("size"), zr_view_io::jsonNumber(head.size));
    side.insert(QStringLiteral("storedSize"), zr_view_io::jsonNumber(head.storedSize));
    side.insert(QStringLiteral("dataCrc"), head.dataCrc);
    side.insert(QStringLiteral("scrambleOffset"), double(head.scrambleOffset));
    side.insert(QStringLiteral("scrambleSize"), double(head.scrambleSize));
    side.insert(QStringLiteral("plain"), head.scrambleSize == 0);
    if (isReserveType(head.type)) {
        side.insert(QStringLiteral("reserveAddress"), double(head.reserveAddress));
        side.insert(QStringLiteral("reserveSize"), double(head.reserveSize));
        side.insert(QStringLiteral("reserveName"), head.reserveName);
        if (!isUtf8(head.reserveNameBytes))
            side.insert(QStringLiteral("reserveNameHex"), QString::fromLatin1(head.reserveNameBytes.toHex()));
    }
    if (isExtendedType(head.type)) {
        QJsonArray parameters;
        for (quint32 parameter : head.parameters)
            parameters.append(double(parameter));
        side.insert(QStringLiteral("parameters"), parameters);
        side.insert(QStringLiteral("text"), head.text);
        if (!isUtf8(head.textBytes))
            side.insert(QStringLiteral("textHex"), QString::fromLatin1(head.textBytes.toHex()));
    }
    return side;
}

// Which item of one image is which of the other, and what follows from
// their order.
struct Matching
{
    QVector<int> partnerOfA; // the entry of B, or -1
    QVector<int> partnerOfB;
    QVector<bool> movedB;
    // Removed items go after the item they followed in A: slot j + 1 after
    // B's entry j, slot 0 first.
    QVector<QVector<int>> removedAfter;
};

// Matched by type, name bytes and occurrence.
Matching matchEntries(const Image &a, const Image &b)
{
    Matching matching;
    QHash<QByteArray, int> entryOfA;
    for (int i = 0; i < a.entries.size(); ++i)
        entryOfA.insert(a.entries.at(i).match, i);
    matching.partnerOfA.fill(-1, a.entries.size());
    matching.partnerOfB.fill(-1, b.entries.size());
    for (int j = 0; j < b.entries.size(); ++j) {
        const auto found = entryOfA.constFind(b.entries.at(j).match);
        if (found == entryOfA.constEnd())
            continue;
        matching.partnerOfA[found.value()] = j;
        matching.partnerOfB[j] = found.value();
    }
    QVector<int> sharedInA; // entries of A that B holds too, in A's order
    QVector<int> positionsInB;
    for (int i = 0; i < a.entries.size(); ++i) {
        if (matching.partnerOfA.at(i) >= 0) {
            sharedInA.append(i);
            positionsInB.append(matching.partnerOfA.at(i));
        }
    }
    const QVector<bool> kept = keptInOrder(positionsInB);
    matching.movedB.fill(false, b.entries.size());
    for (int k = 0; k < sharedInA.size(); ++k)
        matching.movedB[positionsInB.at(k)] = !kept.at(k);

    matching.removedAfter.resize(b.entries.size() + 1);
    int anchor = 0;
    for (int i = 0; i < a.entries.size(); ++i) {
        if (matching.partnerOfA.at(i) >= 0)
            anchor = matching.partnerOfA.at(i) + 1;
        else
            matching.removedAfter[anchor].append(i);
    }
    return matching;
}

// The most DataComparer::compare() reads for two items: nothing where the
// sizes decide, else both stored runs, after both paddings where the CRCs
// differ.
quint64 plannedRead(const ZR_FW_HEAD_VIEW &a, const ZR_FW_HEAD_VIEW &b)
{
    if (a.size != b.size || a.size == 0)
        return 0;
    quint64 planned = a.storedSize + b.storedSize;
    if (a.dataCrc != b.dataCrc && a.storedSize == b.storedSize && a.storedSize > a.size)
        planned += 2 * (a.storedSize - a.size);
    return planned;
}

quint64 plannedReads(const Image &a, const Image &b, const Matching &matching)
{
    quint64 planned = 0;
    for (int j = 0; j < b.entries.size(); ++j) {
        const int i = matching.partnerOfB.at(j);
        if (i >= 0)
            planned += plannedRead(a.head(a.entries.at(i)), b.head(b.entries.at(j)));
    }
    return planned;
}

// What verifyData() reads and counts: every head's stored bytes.
quint64 checkedBytes(const zr_fw &fw)
{
    quint64 total = 0;
    for (const ZR_FW_DECODED_HEAD &decoded : fw.decoded().heads)
        total += decoded.view.storedSize;
    return total;
}

int compareMatched(Image &a, Image &b, const Matching &matching, Meter &meter, ZR_IMAGE_DIFF &out,
                   QString &qsVerdict)
{
    auto itemOf = [](const Image &image, const Image::Entry &entry) {
        ZR_ITEM_DIFF item;
        const ZR_FW_HEAD_VIEW &head = image.head(entry);
        item.type = head.type;
        item.nameBytes = head.nameBytes;
        item.occurrence = entry.occurrence;
        return item;
    };
    auto addRemoved = [&](int slot) {
        for (int i : matching.removedAfter.at(slot)) {
            ZR_ITEM_DIFF item = itemOf(a, a.entries.at(i));
            item.status = ZR_ITEM_DIFF::Status::Removed;
            item.inA = true;
            item.headA = a.head(a.entries.at(i));
            out.items.append(item);
        }
    };

    DataComparer data(a, b, meter);
    addRemoved(0);
    for (int j = 0; j < b.entries.size(); ++j) {
        const Image::Entry &entryB = b.entries.at(j);
        ZR_ITEM_DIFF item = itemOf(b, entryB);
        item.inB = true;
        item.headB = b.head(entryB);
        const int i = matching.partnerOfB.at(j);
        if (i < 0) {
            item.status = ZR_ITEM_DIFF::Status::Added;
        } else {
            const Image::Entry &entryA = a.entries.at(i);
            item.inA = true;
            item.headA = a.head(entryA);
            item.changes = fieldChanges(item.headA, item.headB);
            bool differs = false;
            meter.beginStep(plannedRead(item.headA, item.headB));
            if (data.compare(entryA, entryB, item.dataCheck, differs) != 0) {
                qsVerdict = data.verdict();
                return -1;
            }
            meter.endStep();
            if (differs)
                item.changes.prepend(QStringLiteral("data"));
            if (matching.movedB.at(j))
                item.changes << QStringLiteral("place");
            if (!item.changes.isEmpty())
                item.status = item.changes == QStringList{QStringLiteral("place")} ? ZR_ITEM_DIFF::Status::Moved
                                                                                   : ZR_ITEM_DIFF::Status::Changed;
        }
        out.items.append(item);
        addRemoved(j + 1);
    }
    return 0;
}

// compare() and, first when asked, the data checks of both images, counted
// as one piece of work.
int run(zr_fw &fwA, const QString &qsPathA, zr_fw &fwB, const QString &qsPathB, bool bCheckData,
        ZR_IMAGE_DIFF &out, QString &qsVerdict, const zr_image_diff::Progress &progress)
{
    out = ZR_IMAGE_DIFF();
    Image a{fwA, qsPathA, {}};
    Image b{fwB, qsPathB, {}};
    collectEntries(a);
    collectEntries(b);
    const Matching matching = matchEntries(a, b);
    const quint64 checks = bCheckData ? checkedBytes(fwA) + checkedBytes(fwB) : 0;
    Meter meter(progress, checks + plannedReads(a, b, matching));
    if (bCheckData) {
        for (Image *image : {&a, &b}) {
            meter.beginStep(checkedBytes(image->fw));
            image->fw.setProgress([&meter](qint64 done, qint64) { meter.reach(quint64(qMax<qint64>(0, done))); });
            const int result = image->fw.verifyData();
            image->fw.setProgress(nullptr);
            if (result != 0) {
                qsVerdict = verdictOf(*image, result);
                return result;
            }
            meter.endStep();
        }
    }
    out.a = {qsPathA, fwA.imageSource()->size(), a.entries.size()};
    out.b = {qsPathB, fwB.imageSource()->size(), b.entries.size()};
    compareHeaders(fwA, fwB, out.header);
    return compareMatched(a, b, matching, meter, out, qsVerdict);
}

} // namespace

int ZR_IMAGE_DIFF::count(ZR_ITEM_DIFF::Status status) const
{
    return int(std::count_if(items.begin(), items.end(),
                             [status](const ZR_ITEM_DIFF &item) { return item.status == status; }));
}

bool ZR_IMAGE_DIFF::same() const
{
    return header.isEmpty() && count(ZR_ITEM_DIFF::Status::Same) == items.size();
}

namespace zr_image_diff {

const char *statusName(ZR_ITEM_DIFF::Status status)
{
    switch (status) {
    case ZR_ITEM_DIFF::Status::Same: return "same";
    case ZR_ITEM_DIFF::Status::Changed: return "changed";
    case ZR_ITEM_DIFF::Status::Moved: return "moved";
    case ZR_ITEM_DIFF::Status::Added: return "added";
    case ZR_ITEM_DIFF::Status::Removed: return "removed";
    }
    return "unknown";
}

const char *dataCheckName(ZR_ITEM_DIFF::DataCheck check)
{
    switch (check) {
    case ZR_ITEM_DIFF::DataCheck::None: return "none";
    case ZR_ITEM_DIFF::DataCheck::Size: return "size";
    case ZR_ITEM_DIFF::DataCheck::Empty: return "empty";
    case ZR_ITEM_DIFF::DataCheck::Crc: return "crc";
    case ZR_ITEM_DIFF::DataCheck::StoredBytes: return "stored-bytes";
    case ZR_ITEM_DIFF::DataCheck::UnscrambledData: return "unscrambled-data";
    }
    return "unknown";
}

int compare(zr_fw &fwA, const QString &qsPathA, zr_fw &fwB, const QString &qsPathB, ZR_IMAGE_DIFF &out,
            QString &qsVerdict, const Progress &progress)
{
    return run(fwA, qsPathA, fwB, qsPathB, false, out, qsVerdict, progress);
}

int checkAndCompare(zr_fw &fwA, const QString &qsPathA, zr_fw &fwB, const QString &qsPathB, ZR_IMAGE_DIFF &out,
                    QString &qsVerdict, const Progress &progress)
{
    return run(fwA, qsPathA, fwB, qsPathB, true, out, qsVerdict, progress);
}

QString text(const ZR_IMAGE_DIFF &diff)
{
    QString out;
    auto side = [&out](const char *letter, const ZR_IMAGE_DIFF::Side &image) {
        out += QStringLiteral("%1: %2 (%3 items, %4 bytes)\n")
                   .arg(QLatin1String(letter), image.path, QString::number(image.itemCount),
                        QString::number(image.fileSize));
    };
    side("A", diff.a);
    side("B", diff.b);

    if (!diff.header.isEmpty()) {
        out += QStringLiteral("Header:\n");
        // "  <label>  <A> -> <B>": the two values share what is left.
        constexpr int LabelWidth = 11;
        constexpr int ValueWidth = (TerminalWidth - 2 - LabelWidth - 2 - 4) / 2;
        for (const ZR_IMAGE_DIFF::HeaderField &field : diff.header)
            out += QStringLiteral("  %1  %2 -> %3\n")
                       .arg(field.label.leftJustified(LabelWidth), fitted(field.textA, ValueWidth),
                            fitted(field.textB, ValueWidth));
    }

    QList<const ZR_ITEM_DIFF *> listed;
    for (const ZR_ITEM_DIFF &item : diff.items) {
        if (item.status != ZR_ITEM_DIFF::Status::Same)
            listed << &item;
    }
    if (!listed.isEmpty()) {
        // Fixed columns first; the name gets what the longest list of
        // changes leaves of 80 columns (at least 11, enough for every
        // list of changes there is).
        auto position = [](bool present, const ZR_FW_HEAD_VIEW &head) {
            return present ? QString::number(head.index) : QStringLiteral("-");
        };
        int widthA = 1;
        int widthB = 1;
        int widthName = 4;
        int widthChanges = 0;
        for (const ZR_ITEM_DIFF *item : qAsConst(listed)) {
            widthA = qMax(widthA, position(item->inA, item->headA).size());
            widthB = qMax(widthB, position(item->inB, item->headB).size());
            widthName = qMax(widthName, columns(printable(QString::fromUtf8(item->nameBytes))) + 2);
            widthChanges = qMax(widthChanges, item->changes.join(QLatin1Char(' ')).size());
        }
        constexpr int StatusWidth = 7;
        constexpr int TypeWidth = 4;
        const int fixed = StatusWidth + 1 + TypeWidth + 1 + 1 + widthA + 1 + widthB + 1;
        widthName = qMin(widthName, qMax(11, TerminalWidth - fixed - widthChanges));
        auto row = [&](const QString &status, const QString &type, const QString &name, const QString &a,
                       const QString &b, const QString &changes) {
            QString line = QStringLiteral("%1 %2 %3 %4 %5 %6")
                               .arg(status.leftJustified(StatusWidth), type.rightJustified(TypeWidth),
                                    padded(name, widthName), a.rightJustified(widthA),
                                    b.rightJustified(widthB), changes);
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            out += line + QLatin1Char('\n');
        };
        row(QStringLiteral("Status"), QStringLiteral("Type"), QStringLiteral("Name"), QStringLiteral("A"),
            QStringLiteral("B"), QStringLiteral("Changes"));
        for (const ZR_ITEM_DIFF *item : qAsConst(listed))
            row(QLatin1String(statusName(item->status)), QString::number(item->type), shownName(*item, widthName),
                position(item->inA, item->headA), position(item->inB, item->headB),
                item->changes.join(QLatin1Char(' ')));
    }

    const int same = diff.count(ZR_ITEM_DIFF::Status::Same);
    if (diff.same())
        return out + QStringLiteral("Same: the same header and %1 items\n").arg(same);
    QStringList parts;
    if (!diff.header.isEmpty())
        parts << QStringLiteral("%1 header field%2").arg(diff.header.size()).arg(diff.header.size() == 1 ? "" : "s");
    for (ZR_ITEM_DIFF::Status status : {ZR_ITEM_DIFF::Status::Changed, ZR_ITEM_DIFF::Status::Moved,
                                        ZR_ITEM_DIFF::Status::Added, ZR_ITEM_DIFF::Status::Removed}) {
        if (const int n = diff.count(status))
            parts << QStringLiteral("%1 %2").arg(QString::number(n), QLatin1String(statusName(status)));
    }
    parts << QStringLiteral("%1 the same").arg(same);
    return out + QStringLiteral("Different: %1\n").arg(parts.join(QStringLiteral(", ")));
}

QJsonObject json(const ZR_IMAGE_DIFF &diff)
{
    QJsonObject root;
    root.insert(QStringLiteral("schemaVersion"), zr_view_io::JsonSchemaVersion);
    root.insert(QStringLiteral("command"), QStringLiteral("diff"));
    root.insert(QStringLiteral("same"), diff.same());
    auto side = [](const ZR_IMAGE_DIFF::Side &image) {
        QJsonObject object;
        object.insert(QStringLiteral("file"), image.path);
        object.insert(QStringLiteral("fileSize"), zr_view_io::jsonNumber(quint64(image.fileSize)));
        object.insert(QStringLiteral("items"), image.itemCount);
        return object;
    };
    root.insert(QStringLiteral("a"), side(diff.a));
    root.insert(QStringLiteral("b"), side(diff.b));

    QJsonObject header;
    for (const ZR_IMAGE_DIFF::HeaderField &field : diff.header) {
        QJsonObject values;
        values.insert(QStringLiteral("a"), field.jsonA);
        values.insert(QStringLiteral("b"), field.jsonB);
        if (!isUtf8(field.bytesA))
            values.insert(QStringLiteral("aHex"), QString::fromLatin1(field.bytesA.toHex()));
        if (!isUtf8(field.bytesB))
            values.insert(QStringLiteral("bHex"), QString::fromLatin1(field.bytesB.toHex()));
        header.insert(field.key, values);
    }
    root.insert(QStringLiteral("header"), header);

    QJsonArray items;
    for (const ZR_ITEM_DIFF &item : diff.items) {
        if (item.status == ZR_ITEM_DIFF::Status::Same)
            continue;
        QJsonObject object;
        object.insert(QStringLiteral("status"), QLatin1String(statusName(item.status)));
        object.insert(QStringLiteral("type"), item.type);
        object.insert(QStringLiteral("name"), QString::fromUtf8(item.nameBytes));
        if (!isUtf8(item.nameBytes))
            object.insert(QStringLiteral("nameHex"), QString::fromLatin1(item.nameBytes.toHex()));
        object.insert(QStringLiteral("occurrence"), item.occurrence);
        object.insert(QStringLiteral("indexA"), item.inA ? QJsonValue(item.headA.index) : QJsonValue());
        object.insert(QStringLiteral("indexB"), item.inB ? QJsonValue(item.headB.index) : QJsonValue());
        object.insert(QStringLiteral("changes"), QJsonArray::fromStringList(item.changes));
        if (item.inA && item.inB)
            object.insert(QStringLiteral("dataCheck"), QLatin1String(dataCheckName(item.dataCheck)));
        if (item.inA)
            object.insert(QStringLiteral("a"), headJson(item.headA));
        if (item.inB)
            object.insert(QStringLiteral("b"), headJson(item.headB));
        items.append(object);
    }
    root.insert(QStringLiteral("items"), items);

    QJsonObject summary;
    summary.insert(QStringLiteral("headerFields"), diff.header.size());
    for (ZR_ITEM_DIFF::Status status : {ZR_ITEM_DIFF::Status::Same, ZR_ITEM_DIFF::Status::Changed,
                                        ZR_ITEM_DIFF::Status::Moved, ZR_ITEM_DIFF::Status::Added,
                                        ZR_ITEM_DIFF::Status::Removed})
        summary.insert(QLatin1String(statusName(status)), diff.count(status));
    root.insert(QStringLiteral("summary"), summary);
    return root;
}

} // namespace zr_image_diff
