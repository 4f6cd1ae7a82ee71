#pragma once

#include "zr_package_item.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>

class ZR_FW_SINK;
class ZR_FW_SLICE_READER;
class ZR_PACKAGE_FORMAT_COMMON;

// One entry of the image being written, in table order.
struct ZR_FW_PLANNED_ITEM
{
    QByteArray head;          // plain; the data CRC goes in once known
    qint64 offset = 0;
    qint64 size = 0;
    qint64 storedSize = 0;
    quint32 scrambleSize = 0; // the first scrambleSize stored bytes are scrambled
    quint32 address = 0;      // block address of the first stored byte
    QByteArray data;          // the bytes in memory, unless stored says where they lie
    ZR_STORED_ITEM stored;    // source set: the bytes are read from the image read
    bool copyStored = false;  // the stored bytes as read are the bytes to write
};

// The layout of a new image: every entry placed, tail last.
struct ZR_FW_PLAN
{
    QVector<ZR_FW_PLANNED_ITEM> items;
    qint64 imageSize = 0;
    quint16 key = 0;
};

// Why a write stopped.
struct ZR_FW_WRITE_FAILURE
{
    enum class Kind { None, Sink, InputRead, InputCrc, Memory };
    Kind kind = Kind::None;
    int headIndex = -1;       // the head of the image read, for input failures
    quint16 storedCrc = 0;
    quint16 computedCrc = 0;
    QString reason;           // the system's reason of a failed read
    bool outside = false;     // the input was a file from outside the image (origin)
    QString origin;
};

// Writes a planned image to a sink, slice by slice.
//
// Every byte taken from the image read is checked against its head's data
// CRC as those very bytes: they are read once into this process (a few
// slices ahead, on a second thread), the CRC runs over that buffer, and the
// same buffer is what is written (or what is descrambled and scrambled
// again). A copy inside the system would be
// faster, but what it copies is not what was checked: a file replaced or
// changed during the run would reach the output unchecked. So a write that
// succeeds holds only bytes whose CRCs matched; any mismatch fails it, and
// the caller drops the output.
//
// A file from outside the image is read the same way, up to the size
// planned for it: one that has grown gives only that many bytes, one that
// has shrunk fails the write. Its bytes are checked against the CRC it
// carried where it carried one (a container's entry).
class ZR_FW_WRITER
{
public:
    // The header and file-head table for the heads in table order.
    using TableMaker = std::function<QByteArray(const QList<QByteArray> &heads)>;

    // Told the bytes written so far and the image size, slice by slice.
    using Progress = std::function<void(qint64 i64Done, qint64 i64Total)>;

    // format scrambles (its encrypt() and decrypt(), which are traced).
    ZR_FW_WRITER(ZR_PACKAGE_FORMAT_COMMON &format, TableMaker table);
    void setProgress(Progress progress) { onProgress = std::move(progress); }

    // The heads receive their data CRCs. A sink that cannot go back gets
    // the table first: a first pass into a counter learns the CRCs, and the
    // second pass checks the input again, so a change between the passes
    // still fails the write.
    bool write(ZR_FW_PLAN &plan, ZR_FW_SINK &sink);
    const ZR_FW_WRITE_FAILURE &failure() const { return lastFailure; }

private:
    bool writePass(ZR_FW_PLAN &plan, ZR_FW_SINK &sink, bool tableFirst);
    bool writeItem(ZR_FW_PLANNED_ITEM &p, quint16 key, ZR_FW_SINK &sink, ZR_FW_SLICE_READER &slices, quint16 &crc);
    bool loadWhole(const ZR_STORED_ITEM &stored, ZR_FW_SLICE_READER &slices, QByteArray &data);
    // Writes to the sink and reports the progress of a pass that counts.
    bool put(ZR_FW_SINK &sink, const char *data, qint64 length);
    bool failInput(ZR_FW_WRITE_FAILURE::Kind kind, const ZR_STORED_ITEM &stored, const QString &reason,
                   quint16 computed = 0);

    ZR_PACKAGE_FORMAT_COMMON &format;
    TableMaker makeTable;
    QByteArray work;
    ZR_FW_WRITE_FAILURE lastFailure;
    Progress onProgress;
    bool bReporting = false;
    qint64 i64Written = 0;
    qint64 i64Total = 0;
};
