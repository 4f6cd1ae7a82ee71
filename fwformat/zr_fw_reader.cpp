/*
 * Decodes an FW image step by step and stops at the first check that fails. read() finds the tail
 * record through the format object, which yields the key, descrambles the header with it, checks
 * the file-head table and then walks the heads, noting where the bytes of each lie and which run
 * of them is scrambled. Each step relies on the ones before, so their order is fixed. Decoded
 * values go straight into the caller's image and stay there on a refusal, while the reason goes to
 * lastFailure and qsError.
 */
#include "zr_fw_reader.h"

#include "zr_crypto.h"
#include "zr_fw.h"
#include "zr_fw_source.h"

#include <QCoreApplication>

using namespace zr_fw_layout;

namespace {

// The reader's texts belong to the format's translation context.
QString tr(const char *text)
{
    return QCoreApplication::translate("zr_fw", text);
}

QString hex16(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

ZR_FW_READER::ZR_FW_READER(zr_fw &formatRef)
    : format(formatRef)
{
}

// Starts from a fresh record so that nothing of an earlier head remains; without a head, headIndex
// stays -1. The code is handed back so that read() can record the failure and return in one
// statement.
int ZR_FW_READER::refuse(int i32Code, ZR_FW_CHECK check, const QString &qsText, const ZR_FW_HEAD_VIEW *head)
{
    lastFailure = ZR_FW_READ_FAILURE();
    lastFailure.check = check;
    if (head) {
        lastFailure.headIndex = head->index;
        lastFailure.type = head->type;
        lastFailure.name = head->name;
    }
    qsError = qsText;
    return i32Code;
}

int ZR_FW_READER::checkHeadData(ZR_FW_SOURCE &source, const ZR_FW_HEAD_VIEW &head, ZR_FW_READ_FAILURE &failure,
                                QString &qsText, quint16 *computedCrc)
{
    quint16 crc = 0;
    const bool read = zr_fw_head_table::computeDataCrc(source, head, crc);
    if (read && computedCrc)
        *computedCrc = crc;
    return judgeHeadData(head, read ? &crc : nullptr, source.errorString(), failure, qsText);
}

// On success failure and qsText are left untouched, so their content means something only when the
// return value is an error.
int ZR_FW_READER::judgeHeadData(const ZR_FW_HEAD_VIEW &head, const quint16 *crc, const QString &readError,
                                ZR_FW_READ_FAILURE &failure, QString &qsText)
{
    auto fail = [&](ZR_FW_CHECK check, const QString &text) {
        failure = ZR_FW_READ_FAILURE();
        failure.check = check;
        failure.headIndex = head.index;
        failure.type = head.type;
        failure.name = head.name;
        qsText = text;
        return int(zr_fw::ResultInvalid);
    };
    if (!crc)
        return fail(ZR_FW_CHECK::ReadError, tr("ERROR: Cannot read the image: %1").arg(readError));
    // The five values go in through one arg() call, which replaces all markers at once; with
    // chained calls a head name containing %5 would itself be filled in.
    if (!zr_crypto::crcMatches(*crc, head.dataCrc))
        return fail(ZR_FW_CHECK::DataCrc,
                    tr("ERROR: Data CRC of file head %1 (type %2, %3) does not match: stored 0x%4, computed 0x%5")
                        .arg(QString::number(head.index), QString::number(head.type), head.name, hex16(head.dataCrc),
                             hex16(*crc)));
    return zr_fw::ResultOk;
}

int ZR_FW_READER::read(const QSharedPointer<ZR_FW_SOURCE> &sourceRef, bool bCheckData, ZR_FW_IMAGE &image)
{
    constexpr int ResultOk = zr_fw::ResultOk;
    constexpr int ResultInvalid = zr_fw::ResultInvalid;
    // Both results are cleared before anything can fail, so a refusal shows no leftovers of an
    // earlier image. sourceRef must not be null, as it is dereferenced below.
    image = ZR_FW_IMAGE();
    image.source = sourceRef;
    lastFailure = ZR_FW_READ_FAILURE();
    qsError.clear();
    ZR_FW_SOURCE &source = *sourceRef;
    ZR_FW_DECODE &decode = image.decode;
    const qint64 length = source.size();
    auto refuseRead = [&]() {
        return refuse(ResultInvalid, ZR_FW_CHECK::ReadError,
                      tr("ERROR: Cannot read the image: %1").arg(source.errorString()));
    };

    // The tail record gives the key; the format keeps it with the record.
    const qint64 window = ZR_PACKAGE_FORMAT_COMMON::tailWindowLength(length);
    const char *windowBytes = source.read(length - window, window);
    if (!windowBytes)
        return refuseRead();
    switch (format.findTail(windowBytes, window, length)) {
    case zr_fw::TailFound:
        break;
    case zr_fw::TailTooShort:
        return refuse(ResultInvalid, ZR_FW_CHECK::ImageTooShort,
                      tr("ERROR: No valid tail record: the image has %1 bytes, fewer than %2")
                          .arg(QString::number(length), QString::number(MinimumImageSize)));
    case zr_fw::TailNoMarker:
        return refuse(ResultInvalid, ZR_FW_CHECK::TailMarker,
                      tr("ERROR: No valid tail record: no tail marker found at the end of the image"));
    case zr_fw::TailBadKeyCrc:
        return refuse(ResultInvalid, ZR_FW_CHECK::TailKeyCrc,
                      tr("ERROR: No valid tail record: the key CRC of the tail record does not match"));
    case zr_fw::TailMagicRefused:
        return refuse(ResultInvalid, ZR_FW_CHECK::TailMagic,
                      tr("ERROR: No valid tail record: magic \"%1\" is not accepted").arg(format.foundTailMagic()));
    }
    image.magic = format.foundTailMagic();
    // Read only after TailFound, since findTail() is what provides it; the header and every head
    // below are descrambled with this key.
    const quint16 key = format.packageKey();

    // The tail check made sure of at least 512 bytes, so the header is there.
    const char *headerBytes = source.read(0, HeaderSize);
    if (!headerBytes)
        return refuseRead();
    ZR_FW_HEADER_VIEW &header = decode.header;
    decode.hasHeader = zr_fw_head_table::readHeader(QByteArray(headerBytes, HeaderSize), key, header);
    // Comes before any use of the fields: a wrong key or a damaged header gives arbitrary values
    // for size, version and head count.
    if (!zr_crypto::crcMatches(header.computedHeaderCrc, header.headerCrc))
        return refuse(ResultInvalid, ZR_FW_CHECK::HeaderCrc,
                      tr("ERROR: Header CRC mismatch: stored 0x%1, computed 0x%2")
                          .arg(hex16(header.headerCrc), hex16(header.computedHeaderCrc)));
    // Also refuses, promptly, files beyond the 32-bit size the header can state.
    if (header.imageSize != quint64(length))
        return refuse(ResultInvalid, ZR_FW_CHECK::ImageSize,
                      tr("ERROR: Header image size differs from the file size: header %1 bytes, file %2 bytes")
                          .arg(QString::number(header.imageSize), QString::number(length)));
    // Only a header with a matching CRC gets here, so ordinary damage is not reported as a newer
    // format, which has a return code of its own.
    if (header.version > MaxVersion)
        return refuse(zr_fw::ResultNewerFormat, ZR_FW_CHECK::Version,
                      tr("ERROR: Image version %1 is newer than supported").arg(header.version));

    const qint64 headCount = header.headCount;
    const qint64 tableEnd = zr_fw_head_table::tableEnd(headCount);
    // headCount has 16 bits, so tableEnd is at most 64 + 65535 * 80 = 5242864 and the casts to int
    // below lose nothing.
    if (tableEnd > length)
        return refuse(ResultInvalid, ZR_FW_CHECK::TableRange,
                      tr("ERROR: File-head table reaches past the end: %1 file heads end at byte %2, "
                         "the image has %3 bytes")
                          .arg(QString::number(headCount), QString::number(tableEnd), QString::number(length)));
    // Reads from byte 0, header included, because readHead() counts positions from the start of
    // the image.
    const char *tableBytes = source.read(0, tableEnd);
    if (!tableBytes)
        return refuseRead();
    // A deep copy, so the heads can be decoded while the CRC checks in the loop read other parts
    // of the source.
    const QByteArray table(tableBytes, int(tableEnd));
    const quint16 tableCrc = zr_crypto::crc16(table.constData() + HeaderSize, tableEnd - HeaderSize);
    // Set before the comparison, so that both values can be shown when they differ.
    decode.tableChecked = true;
    decode.computedTableCrc = tableCrc;
    if (!zr_crypto::crcMatches(tableCrc, header.tableCrc))
        return refuse(ResultInvalid, ZR_FW_CHECK::TableCrc,
                      tr("ERROR: File-head table CRC mismatch: stored 0x%1, computed 0x%2")
                          .arg(hex16(header.tableCrc), hex16(tableCrc)));

    decode.heads.reserve(int(headCount));
    image.bytes.reserve(int(headCount));
    for (int i = 0; i < headCount; ++i) {
        // Appended before its checks, so a refused head is still listed; decode.heads then has one
        // entry more than image.bytes. The references stay valid because the list does not grow
        // again until the next pass.
        decode.heads.append(ZR_FW_DECODED_HEAD());
        ZR_FW_DECODED_HEAD &decodedHead = decode.heads.last();
        ZR_FW_HEAD_VIEW &head = decodedHead.view;
        zr_fw_head_table::readHead(table, key, i, head); // the table lies inside, checked above
        const quint8 type = head.type;
        decodedHead.dataInside = zr_fw_head_table::dataInside(head, length);

        // Everything a head points at must lie inside the bytes read.
        if (!decodedHead.dataInside)
            return refuse(ResultInvalid, ZR_FW_CHECK::HeadRange,
                          tr("ERROR: File head %1 (type %2, %3) points outside the image: offset %4, "
                             "stored size %5, size %6, image %7 bytes")
                              .arg(QString::number(i), QString::number(type), head.name,
                                   QString::number(head.offset), QString::number(head.storedSize),
                                   QString::number(head.size), QString::number(length)),
                          &head);
        // Follows the range check, which computeDataCrc() depends on. lastFailure and qsError are
        // passed directly, so a failure is recorded just as refuse() would do it.
        if (bCheckData) {
            decodedHead.crcComputed = true;
            if (checkHeadData(source, head, lastFailure, qsError, &decodedHead.computedDataCrc) != ResultOk)
                return ResultInvalid;
        }

        // The item's bytes stay in the source; this says where and how the
        // reader descrambles them.
        ZR_STORED_ITEM stored;
        stored.source = sourceRef;
        stored.headIndex = i;
        stored.offset = head.offset;
        stored.size = head.size;
        stored.storedSize = head.storedSize;
        stored.dataCrc = head.dataCrc;
        stored.key = key;
        stored.scrambleOffset = head.scrambleOffset;
        stored.scrambleSize = head.scrambleSize;
        stored.loaded = head.size == 0;
        // Extended items are stored as they are, never descrambled; the
        // tail record is plain.
        if (type != TypeTail && !isExtendedType(type)) {
            const quint64 scrambleOffset = head.scrambleOffset;
            const quint64 scrambleSize = head.scrambleSize;
            if (!zr_fw_head_table::scrambleRunInside(head))
                return refuse(ResultInvalid, ZR_FW_CHECK::ScrambleRun,
                              tr("ERROR: Scrambled run of file head %1 (type %2, %3) leaves its data: run at %4, "
                                 "%5 bytes, stored size %6")
                                  .arg(QString::number(i), QString::number(type), head.name,
                                       QString::number(scrambleOffset), QString::number(scrambleSize),
                                       QString::number(head.storedSize)),
                              &head);
            // Padding past size is never needed, so the run is descrambled
            // only as far as the data reaches.
            if (scrambleSize != 0 && scrambleOffset < head.size) {
                // With size 100, stored size 128 and a run of 128 bytes from 0, the run becomes 0
                // to 100, end excluded. A run that starts at or past size lies wholly in the
                // padding and leaves these fields at their defaults.
                stored.runStart = scrambleOffset;
                stored.runEnd = qMin(scrambleOffset + scrambleSize, head.size);
                // Type 0 is keyed by file offset, so its address is where the data starts.
                // readHead() fills the high half of offset only for extended and tail heads, so
                // the cast drops nothing here.
                stored.runAddress = type == TypeOffsetKeyed ? quint32(head.offset) : 0;
            }
        }
        image.bytes.append(stored);
    }
    // Also reached with a head count of 0, both lists then being empty. Without bCheckData this
    // result says nothing about the data CRCs.
    return ResultOk;
}
