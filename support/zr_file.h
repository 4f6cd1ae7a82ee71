#pragma once

#include "zr_error.h"
#include "zr_platform_file.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QFile>
#include <QString>

// A QFile with an error record and whole-file helpers. It can also hold a
// native file handle (shared between holders by a reference count); while
// one is attached, the low-level device operations go straight to it.
class ZR_File : public QFile, public zr_error
{
    Q_OBJECT

public:
    enum OpenFlags { OPEN_READ = 1, OPEN_READ_WRITE = 2, CREATE_READ_WRITE = 3 };
    Q_ENUM(OpenFlags)
    enum ShareFlags { SHARE_NONE = 0, SHARE_READ = 1, SHARE_READ_WRITE = 2 };
    Q_ENUM(ShareFlags)

    explicit ZR_File(QObject *parent = nullptr);
    ~ZR_File() override;

    // Whole-file operations.
    QByteArray readFile(const QString &fileName);
    int writeFile(const QByteArray &data, const QString &fileName, bool relativeToAppDir);
    QByteArray readFromDevice(QFile *device);
    int writeToDevice(const QByteArray &data, QFile *device);

    // Opens fileName as a native handle and attaches it (shared count 1).
    bool openHandle(const QString &fileName, OpenFlags openFlags, ShareFlags shareFlags);
    bool hasHandle() const;

    bool open(OpenMode mode) override;
    void close() override;
    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool resize(qint64 newSize) override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void releaseHandle();

    zr_platform::FileHandle handle = zr_platform::InvalidFileHandle;
    QAtomicInt *sharedCount = nullptr;
};
