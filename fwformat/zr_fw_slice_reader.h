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
    ~ZR_FW_SLICE_READER();

    ZR_FW_SLICE_READER(const ZR_FW_SLICE_READER &) = delete;
    ZR_FW_SLICE_READER &operator=(const ZR_FW_SLICE_READER &) = delete;

    // The bytes of the next slice, which must be (source, offset, length):
    // the caller asks in the order given. Valid until the next call. Null
    // when they cannot be read (errorString() says why) or are not the
    // slice expected.
    const char *next(ZR_FW_SOURCE *source, qint64 offset, qint64 length);
    const QString &errorString() const { return qsError; }

private:
    static constexpr int Depth = 4; // slices read ahead

    struct Buffer
    {
        QByteArray bytes;
        bool failed = false;
        QString error;
    };

    void readAhead();

    QVector<Slice> plan;
    int nextToHand = 0;
    bool threaded = false;
    Buffer buffers[Depth];
    std::mutex mutex;
    std::condition_variable changed;
    int nextToRead = 0; // guarded by mutex
    bool stopping = false;
    std::thread reader;
    QString qsError;
};
