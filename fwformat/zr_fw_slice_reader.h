#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <mutex>
#include <thread>

class ZR_FW_SOURCE;

// Hands out slices of image sources in an order known beforehand, reading
// the next ones on a second thread while the caller works on the current
// one: reading the input and writing the output then overlap. Each slice is
// read once into a buffer of this object, and the pointer handed out is
// that buffer, so what the caller checks is what it writes. Slices of a
// source in memory are handed out in place. Not for use by two threads.
//
// Slices that follow each other in one file are read together, up to
// ChunkSize at a time, into a few buffers allocated once and reused: fewer
// calls into the system and fewer hand-overs between the threads.
class ZR_FW_SLICE_READER
{
public:
    struct Slice
    {
        ZR_FW_SOURCE *source = nullptr;
        qint64 offset = 0;
        qint64 length = 0;
    };

    explicit ZR_FW_SLICE_READER(QVector<Slice> slices);

    // Plans a run of length bytes at offset as its readers ask for it:
    // sliceSize bytes at a time, the last slice shorter.
    static void appendRun(QVector<Slice> &slices, ZR_FW_SOURCE *source, qint64 offset, qint64 length,
                          qint64 sliceSize);
    ~ZR_FW_SLICE_READER();

    ZR_FW_SLICE_READER(const ZR_FW_SLICE_READER &) = delete;
    ZR_FW_SLICE_READER &operator=(const ZR_FW_SLICE_READER &) = delete;

    // The bytes of the next slice, which must be (source, offset, length):
    // the caller asks in the order given. Valid until the next call. Null
    // when they cannot be read (errorString() says why) or are not the
    // slice expected.
    const char *next(ZR_FW_SOURCE *source, qint64 offset, qint64 length);
    const QString &errorString() const { return qsError; }

    // The most bytes read in one call; a single longer slice is read whole.
    static constexpr qint64 ChunkSize = 1024 * 1024;

private:
    static constexpr int Depth = 4; // chunks in flight: one in use, the rest read ahead

    // Consecutive slices of one file, read with one call; a slice of a
    // source in memory is a chunk of its own that is never read.
    struct Chunk
    {
        ZR_FW_SOURCE *source = nullptr;
        qint64 offset = 0;
        qint64 length = 0;
        bool inFile = false;
        int firstSlice = 0;
        int sliceCount = 0;
    };

    struct Buffer
    {
        QByteArray bytes;
        int goodSlices = 0; // of its chunk, readable; the one after failed
        QString error;
    };

    void readAhead();
    // Reads a chunk of a file into into; how many of its slices came
    // through whole (all but the one that failed and those after it).
    int readChunk(const Chunk &chunk, char *into, QString &error) const;

    QVector<Slice> plan;
    QVector<Chunk> chunks;
    QVector<int> chunkOfSlice;
    int nextToHand = 0;
    bool threaded = false;
    Buffer buffers[Depth];
    std::mutex mutex;
    std::condition_variable changed;
    int chunksRead = 0;    // guarded by mutex
    // Guarded by mutex: the caller is done with every chunk before it. A
    // reader without its thread holds that chunk in buffers[0].
    int chunkInUse = -1;
    bool stopping = false; // guarded by mutex
    std::thread reader;
    QString qsError;
};
