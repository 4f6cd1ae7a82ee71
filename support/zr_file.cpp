#include "zr_file.h"

#include <QCoreApplication>
#include <QDir>

ZR_File::ZR_File(QObject *parent)
    : QFile(parent)
{
}

ZR_File::~ZR_File()
{
    if (hasHandle())
        close();
}

QByteArray ZR_File::readFile(const QString &fileName)
{
    i32ErrorCode = 0;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(file.error(), file.errorString());
        return QByteArray();
    }
    QByteArray data = readFromDevice(&file);
    file.close();
    return data;
}

QByteArray ZR_File::readFromDevice(QFile *device)
{
    i32ErrorCode = 0;
    device->seek(0);
    QByteArray data = device->readAll();
    if (data.size() != device->size()) {
        setError(-3, tr("ERROR: Failed to read data from file(%1), file size=%2, length of data=%3")
                         .arg(device->fileName())
                         .arg(device->size())
                         .arg(data.size()));
        return QByteArray();
    }
    return data;
}

int ZR_File::writeToDevice(const QByteArray &data, QFile *device)
{
    i32ErrorCode = 0;
    const qint64 written = device->write(data);
    if (written != data.size()) {
        return setError(-4, tr("ERROR: Failed to write data to file(%1), bytes of written=%2, length of data=%3")
                                .arg(device->fileName())
                                .arg(written)
                                .arg(data.size()));
    }
    return 0;
}

int ZR_File::writeFile(const QByteArray &data, const QString &fileName, bool relativeToAppDir)
{
    QString path = fileName;
    if (relativeToAppDir && QDir::isRelativePath(fileName))
        path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        setError(file.error(), file.errorString());
        return -6;
    }
    const int result = writeToDevice(data, &file);
    file.close();
    return result;
}

bool ZR_File::openHandle(const QString &, OpenFlags, ShareFlags)
{
    return false; // native handles come with the platform layer
}

bool ZR_File::hasHandle() const
{
    return handle != zr_platform::InvalidFileHandle;
}

bool ZR_File::open(OpenMode mode) { return QFile::open(mode); }
void ZR_File::close() { QFile::close(); }
qint64 ZR_File::pos() const { return QFile::pos(); }
qint64 ZR_File::size() const { return QFile::size(); }
bool ZR_File::seek(qint64 pos) { return QFile::seek(pos); }
bool ZR_File::resize(qint64 newSize) { return QFile::resize(newSize); }
qint64 ZR_File::readData(char *data, qint64 maxlen) { return QFile::readData(data, maxlen); }
qint64 ZR_File::writeData(const char *data, qint64 len) { return QFile::writeData(data, len); }
void ZR_File::releaseHandle() {}
