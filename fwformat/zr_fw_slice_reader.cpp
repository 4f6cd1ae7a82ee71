#include "zr_fw_slice_reader.h"

#include "zr_fw_source.h"


ZR_FW_SLICE_READER::ZR_FW_SLICE_READER(QVector<Slice> slices)
    : plan(std::move(slices))
{
    for (const Slice &slice : qAsConst(plan))
        threaded = threaded || slice.source->isFile();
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

void ZR_FW_SLICE_READER::readAhead()
{
    for (;;) {
        int index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A buffer is free once the caller moved past the slice in it.
            changed.wait(lock, [&] { return stopping || nextToRead < nextToHand + Depth - 1; });
            if (stopping || nextToRead >= plan.size())
                return;
            index = nextToRead;
        }
        const Slice &slice = plan.at(index);
        Buffer &buffer = buffers[index % Depth];
        bool failed = false;
        QString error;
        if (slice.source->isFile()) {
            if (buffer.bytes.size() < slice.length)
                buffer.bytes.resize(int(slice.length));
            if (!slice.source->readInto(slice.offset, slice.length, buffer.bytes.data())) {
                failed = true;
                error = slice.source->errorString();
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            buffer.failed = failed;
            buffer.error = error;
            ++nextToRead;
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
    const char *bytes = nullptr;
    if (threaded) {
        Buffer &buffer = buffers[nextToHand % Depth];
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return nextToRead > nextToHand; });
        if (source->isFile()) {
            bytes = buffer.failed ? nullptr : buffer.bytes.constData();
            qsError = buffer.error;
        }
        // The buffer handed out before is free again: the caller moved on.
        ++nextToHand;
        lock.unlock();
        changed.notify_all();
    } else {
        ++nextToHand;
    }
    if (!source->isFile()) {
        bytes = source->read(offset, length);
        if (!bytes)
            qsError = source->errorString();
    }
    return bytes;
}
