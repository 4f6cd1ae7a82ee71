#include "zr_fw_slice_reader.h"

#include "zr_fw_source.h"

namespace {

// Bytes between two slices read along with them rather than split into two
// reads: a call costs more than a few KiB of copying.
constexpr qint64 MaxGap = 64 * 1024;

// Below this many bytes in files the slices are read in the caller's
// thread: starting a thread and handing each chunk across costs a small run
// more than the overlap gains it.
constexpr qint64 ThreadedFrom = 4 * ZR_FW_SLICE_READER::ChunkSize;

} // namespace

void ZR_FW_SLICE_READER::appendRun(QVector<Slice> &slices, ZR_FW_SOURCE *source, qint64 offset, qint64 length,
                                   qint64 sliceSize)
{
    for (qint64 at = 0; at < length; at += sliceSize)
        slices.append({source, offset + at, qMin(sliceSize, length - at)});
}

ZR_FW_SLICE_READER::ZR_FW_SLICE_READER(QVector<Slice> slices)
    : plan(std::move(slices))
{
    chunkOfSlice.reserve(plan.size());
    qint64 largest = 0;
    qint64 inFiles = 0;
    bool anyInFile = false;
    for (int i = 0; i < plan.size(); ++i) {
        const Slice &slice = plan.at(i);
        const bool inFile = slice.source->isFile();
        bool joins = false;
        if (inFile && !chunks.isEmpty()) {
            const Chunk &last = chunks.last();
            const qint64 end = last.offset + last.length;
            joins = last.inFile && last.source == slice.source && slice.offset >= end && slice.offset - end <= MaxGap
                    && slice.length <= ChunkSize - (slice.offset - last.offset);
        }
        if (joins) {
            Chunk &last = chunks.last();
            last.length = slice.offset + slice.length - last.offset;
            ++last.sliceCount;
        } else {
            chunks.append({slice.source, slice.offset, slice.length, inFile, i, 1});
            anyInFile = anyInFile || inFile;
        }
        if (inFile) {
          largest = qMax(largest, chunks.last().length);
          inFiles += slice.length;
        }
        chunkOfSlice.append(chunks.size() - 1);
    }
    if (!anyInFile)
      return;
    threaded = inFiles >= ThreadedFrom;
    // Allocated once, before the thread starts, and reused for every chunk.
    const int used = threaded ? int(qMin<qint64>(Depth, chunks.size())) : 1;
    for (int i = 0; i < used; ++i)
        buffers[i].bytes = QByteArray(int(largest), Qt::Uninitialized);
    if (threaded)
      reader = std::thread([this] { readAhead(); });
}

ZR_FW_SLICE_READER::~ZR_FW_SLICE_READER()
{
    if (!threaded)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    reader.join();
}

int ZR_FW_SLICE_READER::readChunk(const Chunk &chunk, char *into,
                                  QString &error) const {
  if (!chunk.inFile || chunk.source->readInto(chunk.offset, chunk.length, into))
    return chunk.sliceCount;
  // Read again slice by slice, so the slices before the fault still come
  // through and the one that fails reports it, as if each had been read
  // alone.
  int good = 0;
  for (; good < chunk.sliceCount; ++good) {
    const Slice &slice = plan.at(chunk.firstSlice + good);
    if (!chunk.source->readInto(slice.offset, slice.length,
                                into + (slice.offset - chunk.offset)))
      break;
  }
  error = chunk.source->errorString();
  return good;
}

void ZR_FW_SLICE_READER::readAhead()
{
    for (;;) {
        int index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A buffer is free once the caller moved past the chunk in it.
            changed.wait(lock, [&] { return stopping || chunksRead < chunkInUse + Depth; });
            if (stopping || chunksRead >= chunks.size())
                return;
            index = chunksRead;
        }
        const Chunk &chunk = chunks.at(index);
        Buffer &buffer = buffers[index % Depth];
        QString error;
        const int good = readChunk(chunk, buffer.bytes.data(), error);
        {
            std::lock_guard<std::mutex> lock(mutex);
            buffer.goodSlices = good;
            buffer.error = error;
            ++chunksRead;
        }
        changed.notify_all();
    }
}

const char *ZR_FW_SLICE_READER::next(ZR_FW_SOURCE *source, qint64 offset, qint64 length)
{
    if (nextToHand >= plan.size()) {
        qsError = QStringLiteral("Read past the planned slices");
        return nullptr;
    }
    const Slice &slice = plan.at(nextToHand);
    if (slice.source != source || slice.offset != offset || slice.length != length) {
        qsError = QStringLiteral("Read out of the planned order");
        return nullptr;
    }
    const int index = chunkOfSlice.at(nextToHand);
    const int inChunk = nextToHand - chunks.at(index).firstSlice;
    ++nextToHand;
    const Chunk &chunk = chunks.at(index);
    if (threaded) {
        std::unique_lock<std::mutex> lock(mutex);
        if (chunkInUse != index) {
            // The chunk handed out before is free again: the caller moved on.
            chunkInUse = index;
            changed.notify_all();
        }
        if (chunk.inFile)
            changed.wait(lock, [&] { return chunksRead > index; });
    } else if (chunk.inFile && chunkInUse != index) {
      chunkInUse = index;
      Buffer &buffer = buffers[0];
      buffer.error.clear();
      buffer.goodSlices = readChunk(chunk, buffer.bytes.data(), buffer.error);
    }
    if (!chunk.inFile) {
        const char *bytes = source->read(offset, length);
        if (!bytes)
            qsError = source->errorString();
        return bytes;
    }
    const Buffer &buffer = buffers[threaded ? index % Depth : 0];
    if (inChunk < buffer.goodSlices)
        return buffer.bytes.constData() + (offset - chunk.offset);
    qsError = buffer.error;
    return nullptr;
}
