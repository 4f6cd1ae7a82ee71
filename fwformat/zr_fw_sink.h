#pragma once

#include <QByteArray>
#include <QtGlobal>

class ZR_OutputFile;

// Where the writer puts an image: a byte array, an output file, or a
// counter that keeps nothing (a first pass that only learns the data CRCs
// before a sink that cannot go back gets the table first).
class ZR_FW_SINK
{
public:
    virtual ~ZR_FW_SINK() = default;
    // Appends the bytes. False when the sink failed.
    virtual bool write(const char *data, qint64 length) = 0;
    // Only where seekable(): fills in bytes already written.
    virtual bool writeAt(qint64 offset, const char *data, qint64 length) = 0;
    virtual bool seekable() const = 0;
};

class ZR_FW_MEMORY_SINK : public ZR_FW_SINK
{
public:
    // Appends to image; the caller reserves its size beforehand.
    explicit ZR_FW_MEMORY_SINK(QByteArray &image) : bytes(image) {}
    bool write(const char *data, qint64 length) override;
    bool writeAt(qint64 offset, const char *data, qint64 length) override;
    bool seekable() const override { return true; }

private:
    QByteArray &bytes;
};

class ZR_FW_COUNTING_SINK : public ZR_FW_SINK
{
public:
    bool write(const char *, qint64 length) override
    {
        i64Count += length;
        return true;
    }
    bool writeAt(qint64, const char *, qint64) override { return true; }
    bool seekable() const override { return true; }
    qint64 count() const { return i64Count; }

private:
    qint64 i64Count = 0;
};

// An output file of the output module: written whole or not at all.
class ZR_FW_FILE_SINK : public ZR_FW_SINK
{
public:
    explicit ZR_FW_FILE_SINK(ZR_OutputFile &file) : output(file) {}
    bool write(const char *data, qint64 length) override;
    bool writeAt(qint64 offset, const char *data, qint64 length) override;
    bool seekable() const override;

private:
    ZR_OutputFile &output;
};
