/*
 * Turns a plan into image bytes: filler or the table up to the first item's offset, then the
 * stored bytes of the items in plan order. A seekable sink gets the table last, over the filler;
 * another sink gets it first, with CRCs learned in a counting pass. CRCs travel from writeItem
 * into the heads, and makeTable builds the table from those. Each pass plans its reads up front,
 * and the item code must ask for exactly those slices in that order.
 */
#include "zr_fw_writer.h"

#include "zr_crypto.h"
#include "zr_fw_layout.h"
#include "zr_fw_sink.h"
#include "zr_fw_slice_reader.h"
#include "zr_fw_source.h"
#include "zr_package_format_common.h"

#include <cstring>
#include <limits>
#include <new>

using namespace zr_fw_layout;

namespace {

constexpr qint64 SliceSize = ZR_FW_SOURCE::SliceSize;
static_assert(SliceSize % DataPadding == 0, "slices keep the scramble blocks whole");

qint64 sliceOf(qint64 total, qint64 at)
{
    // Zero once at has passed total. With 600 KiB in all, at 512 KiB gives 88 KiB and at 768 KiB
    // gives 0.
    return qBound<qint64>(0, total - at, SliceSize);
}

// Whether the writer takes the item's bytes from the image read.
bool fromSource(const ZR_FW_PLANNED_ITEM &p)
{
    // An item that is loaded but not copied as stored comes from p.data instead.
    return !p.stored.source.isNull() && (p.copyStored || !p.stored.loaded);
}

// Every slice the writer reads, in the order it reads them.
QVector<ZR_FW_SLICE_READER::Slice> slicesOf(const ZR_FW_PLAN &plan)
{
    // Must mirror the reads of writeItem and loadWhole, with the same items and slice size: next()
    // refuses a slice that is out of step with this plan.
    QVector<ZR_FW_SLICE_READER::Slice> slices;
    for (const ZR_FW_PLANNED_ITEM &p : plan.items) {
        if (!fromSource(p))
            continue;
        ZR_FW_SLICE_READER::appendRun(slices, p.stored.source.data(), qint64(p.stored.offset),
                                      qint64(p.stored.storedSize), SliceSize);
    }
    return slices;
}

} // namespace

// Holds formatRef by reference, so the format must outlive the writer.
ZR_FW_WRITER::ZR_FW_WRITER(ZR_PACKAGE_FORMAT_COMMON &formatRef, TableMaker table)
    : format(formatRef)
    , makeTable(std::move(table))
{
}

bool ZR_FW_WRITER::failInput(ZR_FW_WRITE_FAILURE::Kind kind, const ZR_STORED_ITEM &stored, const QString &reason,
                             quint16 computed)
{
    lastFailure = ZR_FW_WRITE_FAILURE();
    lastFailure.kind = kind;
    lastFailure.headIndex = stored.headIndex;
    lastFailure.storedCrc = stored.dataCrc;
    lastFailure.computedCrc = computed;
    lastFailure.reason = reason;
    lastFailure.outside = stored.outside;
    lastFailure.origin = stored.origin;
    return false;
}

bool ZR_FW_WRITER::write(ZR_FW_PLAN &plan, ZR_FW_SINK &sink)
{
    lastFailure = ZR_FW_WRITE_FAILURE();
    if (work.size() != SliceSize)
        work = QByteArray(int(SliceSize), Qt::Uninitialized);
    i64Total = plan.imageSize;
    if (!sink.seekable()) {
        ZR_FW_COUNTING_SINK crcPass;
        // Progress stays silent here, so the caller sees the bytes counted only once.
        bReporting = false;
        if (!writePass(plan, crcPass, false))
            return false;
    }
    bReporting = bool(onProgress);
    // Reset here because put() also counts during the CRC pass.
    i64Written = 0;
    const bool written = writePass(plan, sink, !sink.seekable());
    bReporting = false;
    return written;
}

bool ZR_FW_WRITER::put(ZR_FW_SINK &sink, const char *data, qint64 length)
{
    if (!sink.write(data, length)) {
        lastFailure = ZR_FW_WRITE_FAILURE();
        lastFailure.kind = ZR_FW_WRITE_FAILURE::Kind::Sink;
        return false;
    }
    i64Written += length;
    if (bReporting)
        onProgress(i64Written, i64Total);
    return true;
}

bool ZR_FW_WRITER::writePass(ZR_FW_PLAN &plan, ZR_FW_SINK &sink, bool tableFirst)
{
    // Uses the heads as they stand at the call: before the item loop they carry the first pass's
    // CRCs, after it those of this pass.
    auto table = [&]() {
        QList<QByteArray> heads;
        heads.reserve(plan.items.size());
        for (const ZR_FW_PLANNED_ITEM &p : qAsConst(plan.items))
            heads.append(p.head);
        return makeTable(heads);
    };
    auto sinkFailed = [&]() {
        lastFailure = ZR_FW_WRITE_FAILURE();
        lastFailure.kind = ZR_FW_WRITE_FAILURE::Kind::Sink;
        return false;
    };
    const qint64 dataStart = plan.items.isEmpty() ? 0 : plan.items.first().offset;
    QByteArray start;
    if (tableFirst)
        start = table();
    // Without the table, start is empty and all dataStart bytes are filler, holding its place.
    // With it, filler only closes the gap up to the first item.
    start.append(int(dataStart - start.size()), FillerByte);
    if (!sink.write(start.constData(), start.size()))
        return sinkFailed();

    // The input is read a few slices ahead while the output is written.
    ZR_FW_SLICE_READER slices(slicesOf(plan));
    for (ZR_FW_PLANNED_ITEM &p : plan.items) {
        quint16 crc = 0;
        if (!writeItem(p, plan.key, sink, slices, crc))
            return false;
        // Read before the head is overwritten below, or the comparison would have nothing to
        // compare with.
        const quint16 planned = readLE<quint16>(p.head, HeadDataCrcOffset);
        // The table went out with the first pass's CRCs: the bytes of this
        // pass must give the same, or the input changed in between.
        if (tableFirst && crc != planned)
            return failInput(ZR_FW_WRITE_FAILURE::Kind::InputCrc, p.stored, QString(), crc);
        writeLE<quint16>(p.head, HeadDataCrcOffset, crc);
    }

    if (!tableFirst) {
        const QByteArray bytes = table();
        // The table has to fit in dataStart bytes, since anything longer would overwrite the first
        // item.
        if (!sink.writeAt(0, bytes.constData(), bytes.size()))
            return sinkFailed();
    }
    return true;
}

bool ZR_FW_WRITER::loadWhole(const ZR_STORED_ITEM &stored, ZR_FW_SLICE_READER &slices, QByteArray &data)
{
    const qint64 storedSize = qint64(stored.storedSize);
    // Refused before the size is narrowed to int for the allocation.
    if (storedSize > std::numeric_limits<int>::max() - 64)
        return failInput(ZR_FW_WRITE_FAILURE::Kind::Memory, stored, QString());
    try {
        data = QByteArray(int(storedSize), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        return failInput(ZR_FW_WRITE_FAILURE::Kind::Memory, stored, QString());
    }
    quint16 crc = 0;
    for (qint64 at = 0; at < storedSize; at += SliceSize) {
        const qint64 length = sliceOf(storedSize, at);
        const char *bytes = slices.next(stored.source.data(), qint64(stored.offset) + at, length);
        if (!bytes)
            return failInput(ZR_FW_WRITE_FAILURE::Kind::InputRead, stored, slices.errorString());
        std::memcpy(data.data() + at, bytes, size_t(length));
        crc = zr_crypto::crc16(bytes, length, crc);
    }
    // Checked before truncating and descrambling, because the CRC covers all stored bytes as they
    // lie in the source.
    if (stored.hasCrc && !zr_crypto::crcMatches(crc, stored.dataCrc))
        return failInput(ZR_FW_WRITE_FAILURE::Kind::InputCrc, stored, QString(), crc);
    data.truncate(int(stored.size));
    // The run is descrambled in one call from its own start, so its alignment within the item does
    // not matter.
    if (stored.runStart < stored.runEnd)
        format.decrypt(stored.key, reinterpret_cast<uchar *>(data.data()) + stored.runStart,
                       qint64(stored.runEnd - stored.runStart), stored.runAddress);
    return true;
}

bool ZR_FW_WRITER::writeItem(ZR_FW_PLANNED_ITEM &p, quint16 key, ZR_FW_SINK &sink, ZR_FW_SLICE_READER &slices,
                             quint16 &crc)
{
    uchar *buffer = reinterpret_cast<uchar *>(work.data());
    const ZR_STORED_ITEM &stored = p.stored;
    QByteArray data = p.data;
    bool fromSource = ::fromSource(p);
    // A run that does not start on a block of the item (other writers)
    // cannot be worked on in aligned slices: such an item is read whole.
    if (fromSource && !p.copyStored && stored.runStart % DataPadding != 0) {
        if (!loadWhole(stored, slices, data))
            return false;
        // Its slices are already consumed and checked, so the loop below must not ask for them
        // again; it works from data instead.
        fromSource = false;
    }
    const qint64 inStored = fromSource ? qint64(stored.storedSize) : 0;
    // Input longer than the new stored size is still read to its end, to complete its CRC and keep
    // the reader in step. With 600 KiB in and 500 KiB out, the third slice is read but nothing is
    // written.
    const qint64 span = qMax(inStored, p.storedSize);
    quint16 inCrc = 0;
    crc = 0;
    for (qint64 at = 0; at < span; at += SliceSize) {
        const qint64 inLength = sliceOf(inStored, at);
        const char *in = nullptr;
        if (inLength > 0) {
            in = slices.next(stored.source.data(), qint64(stored.offset) + at, inLength);
            if (!in)
                return failInput(ZR_FW_WRITE_FAILURE::Kind::InputRead, stored, slices.errorString());
            inCrc = zr_crypto::crc16(in, inLength, inCrc);
        }
        const qint64 length = sliceOf(p.storedSize, at);
        if (length == 0)
            continue;
        if (p.copyStored) {
            // The bytes just checked are the bytes written, of the same
            // length since the stored size is kept: their CRC is inCrc.
            if (!put(sink, in, length))
                return false;
            continue;
        }
        // One pass per slice: the data (descrambled as the reader does when
        // it comes from the image read), 0xFF padding, scrambling, CRC.
        const qint64 dataLength = qBound<qint64>(0, p.size - at, length);
        if (fromSource) {
            std::memcpy(buffer, in, size_t(dataLength));
            // The part of the run inside this slice. For a run from 0 to 300 KiB, the second slice
            // descrambles 44 KiB with the address advanced by 256 KiB.
            const qint64 runFrom = qMax<qint64>(at, qint64(stored.runStart));
            const qint64 runTo = qMin<qint64>(at + dataLength, qint64(stored.runEnd));
            if (runFrom < runTo)
                format.decrypt(stored.key, buffer + (runFrom - at), runTo - runFrom,
                               stored.runAddress + quint32(runFrom - qint64(stored.runStart)));
        } else {
            std::memcpy(buffer, data.constData() + at, size_t(dataLength));
        }
        // Filler goes in before scrambling because scrambleSize may reach past the data. The CRC
        // comes last, over the bytes as stored.
        std::memset(buffer + dataLength, FillerByte, size_t(length - dataLength));
        if (at < p.scrambleSize)
            format.encrypt(key, buffer, qMin<qint64>(length, p.scrambleSize - at), p.address + quint32(at));
        crc = zr_crypto::crc16(buffer, length, crc);
        if (!put(sink, work.constData(), length))
            return false;
    }
    // Known only after the last slice, when the item's bytes may already be in the sink; failure
    // therefore leaves a partial output.
    if (fromSource && stored.hasCrc && !zr_crypto::crcMatches(inCrc, stored.dataCrc))
        return failInput(ZR_FW_WRITE_FAILURE::Kind::InputCrc, stored, QString(), inCrc);
    // The head receives the CRC computed from the bytes read, not stored.dataCrc.
    if (p.copyStored)
        crc = inCrc;
    return true;
}
