#include "zr_output_file.h"

#include "zr_platform_output.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// Links followed before the path counts as a loop (the system's own limit).
constexpr int MaxLinkHops = 40;

// The buffer copyFrom() reads into when the system cannot copy for it.
constexpr qint64 CopyBufferSize = 1024 * 1024;

constexpr int ResultShortWrite = -4;

// A link's text is relative to the folder that holds the link.
QString followLink(const QString &qsLinkPath, const QString &qsLinkText)
{
    if (QDir::isAbsolutePath(qsLinkText))
        return qsLinkText;
    const QString folder = QFileInfo(qsLinkPath).path();
    return folder + QLatin1Char('/') + qsLinkText;
}

} // namespace

ZR_OutputFile::ZR_OutputFile(const QString &qsPath)
    : qsPath(qsPath)
{
}

ZR_OutputFile::ZR_OutputFile(StandardOutput)
    : qsPath(QStringLiteral("-"))
    , toStandardOutput(true)
{
}

ZR_OutputFile::~ZR_OutputFile()
{
    discard();
}

QString ZR_OutputFile::errorString() const
{
    return QStringLiteral("%1: %2").arg(toStandardOutput ? QStringLiteral("standard output") : qsPath, qsReason);
}

bool ZR_OutputFile::fail(int i32Code, int nativeError)
{
    return failWith(i32Code, zr_platform::errorText(nativeError));
}

bool ZR_OutputFile::failWith(int i32Code, const QString &qsText)
{
    i32Error = i32Code;
    qsReason = qsText;
    return false;
}

bool ZR_OutputFile::open()
{
    discard();
    i32Error = 0;
    qsReason.clear();
    i64Written = 0;
    if (toStandardOutput) {
        const zr_platform::FileHandle stream = zr_platform::duplicateStream(1);
        return openInPlace(stream, zr_platform::lastFileError());
    }
    if (qsPath.isEmpty())
        return failWith(QFileDevice::OpenError, QStringLiteral("No file name given"));

    QString current = qsPath;
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        const int stream = zr_platform::standardStreamOfPath(current);
        if (stream >= 0) {
            const zr_platform::FileHandle duplicate = zr_platform::duplicateStream(stream);
            return openInPlace(duplicate, zr_platform::lastFileError());
        }
        zr_platform::NodeInfo node;
        if (!zr_platform::inspectPath(current, &node))
            return fail(QFileDevice::OpenError, zr_platform::lastFileError());
        switch (node.kind) {
        case zr_platform::NodeKind::SymbolicLink: {
            const QString text = zr_platform::readLink(current);
            if (text.isEmpty())
                return fail(QFileDevice::OpenError, zr_platform::lastFileError());
            current = followLink(current, text);
            continue;
        }
        case zr_platform::NodeKind::Directory:
            return fail(QFileDevice::OpenError, zr_platform::errorIsDirectory());
        case zr_platform::NodeKind::Other: {
            const zr_platform::FileHandle device = zr_platform::openForWriteInPlace(current);
            return openInPlace(device, zr_platform::lastFileError());
        }
        case zr_platform::NodeKind::RegularFile:
            // Replacing needs only the folder's permission; a file the caller
            // may not write stays protected as if it were written in place.
            if (!zr_platform::mayWrite(current))
                return fail(QFileDevice::OpenError, zr_platform::lastFileError());
            return openReplacing(current, node.mode);
        case zr_platform::NodeKind::Missing:
            return openReplacing(current, zr_platform::defaultFileMode());
        }
    }
    return fail(QFileDevice::OpenError, zr_platform::errorLinkLoop());
}

bool ZR_OutputFile::openReplacing(const QString &qsTarget, quint32 u32Mode)
{
    const QFileInfo target(qsTarget);
    const QString prefix = target.path() + QLatin1String("/.") + target.fileName() + QLatin1String(".tmp-");
    static const char Digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = prefix;
        for (int i = 0; i < 8; ++i)
            name += QLatin1Char(Digits[QRandomGenerator::global()->bounded(int(sizeof Digits - 1))]);
        handle = zr_platform::createExclusive(name);
        if (handle != zr_platform::InvalidFileHandle) {
            mode = Mode::Replace;
            qsTargetPath = qsTarget;
            qsTempPath = name;
            u32KeptMode = u32Mode;
            return true;
        }
        const int error = zr_platform::lastFileError();
        zr_platform::NodeInfo taken;
        // Only a name that is taken is worth another try.
        if (!zr_platform::inspectPath(name, &taken) || taken.kind == zr_platform::NodeKind::Missing)
            return fail(QFileDevice::OpenError, error);
    }
    return failWith(QFileDevice::OpenError, QStringLiteral("No free temporary file name"));
}

bool ZR_OutputFile::openInPlace(zr_platform::FileHandle newHandle, int nativeError)
{
    if (newHandle == zr_platform::InvalidFileHandle)
        return fail(QFileDevice::OpenError, nativeError);
    handle = newHandle;
    mode = Mode::InPlace;
    return true;
}

bool ZR_OutputFile::write(const QByteArray &data)
{
    return write(data.constData(), data.size());
}

bool ZR_OutputFile::write(const char *data, qint64 len)
{
    if (!isOpen())
        return failWith(ResultShortWrite, QStringLiteral("Output not open"));
    if (len <= 0)
        return true;
    const qint64 put = zr_platform::writeFile(handle, data, len);
    if (put > 0)
        i64Written += put;
    if (put != len)
        return fail(ResultShortWrite, zr_platform::lastFileError());
    return true;
}

bool ZR_OutputFile::seekable() const
{
    return mode == Mode::Replace;
}

bool ZR_OutputFile::writeAt(qint64 offset, const char *data, qint64 len)
{
    if (!seekable() || offset < 0)
        return failWith(ResultShortWrite, QStringLiteral("Output cannot be written at an offset"));
    if (zr_platform::writeFileAt(handle, offset, data, len) != len)
        return fail(ResultShortWrite, zr_platform::lastFileError());
    return true;
}

bool ZR_OutputFile::copyFrom(QFileDevice &input, qint64 inputOffset, qint64 len)
{
    if (!isOpen())
        return failWith(ResultShortWrite, QStringLiteral("Output not open"));
#ifndef Q_OS_WIN
    // QFileDevice::handle() is the descriptor here (a C runtime number on
    // Windows, which the native calls do not take).
    const zr_platform::FileHandle inputHandle = input.handle();
#else
    const zr_platform::FileHandle inputHandle = zr_platform::InvalidFileHandle;
#endif
    qint64 offset = inputOffset;
    qint64 left = len;
    bool systemCopies = inputHandle != zr_platform::InvalidFileHandle;
    while (left > 0 && systemCopies) {
        const qint64 copied = zr_platform::copyFileRange(inputHandle, offset, handle, left);
        if (copied == -2) {
            systemCopies = false;
        } else if (copied < 0) {
            return fail(ResultShortWrite, zr_platform::lastFileError());
        } else if (copied == 0) {
            return failWith(ResultShortWrite, QStringLiteral("Input ends before the bytes to copy"));
        } else {
            offset += copied;
            left -= copied;
            i64Written += copied;
        }
    }
    if (left == 0)
        return true;

    if (qbaCopyBuffer.isEmpty())
        qbaCopyBuffer.resize(int(CopyBufferSize));
    // Reading through the device moves its position, which belongs to the
    // caller: it is put back however the copy ends.
    struct PositionKeeper {
        QFileDevice &device;
        const qint64 i64Saved;
        const bool bActive;
        ~PositionKeeper()
        {
            if (bActive)
                device.seek(i64Saved);
        }
    } keeper{input, input.pos(), inputHandle == zr_platform::InvalidFileHandle};
    if (keeper.bActive && !input.seek(offset))
        return failWith(ResultShortWrite, input.errorString());
    while (left > 0) {
        const qint64 want = std::min(left, CopyBufferSize);
        qint64 got;
        if (inputHandle != zr_platform::InvalidFileHandle) {
            got = zr_platform::readFileAt(inputHandle, offset, qbaCopyBuffer.data(), want);
            if (got < 0)
                return fail(ResultShortWrite, zr_platform::lastFileError());
        } else {
            got = input.read(qbaCopyBuffer.data(), want);
            if (got < 0)
                return failWith(ResultShortWrite, input.errorString());
        }
        if (got == 0)
            return failWith(ResultShortWrite, QStringLiteral("Input ends before the bytes to copy"));
        if (!write(qbaCopyBuffer.constData(), got))
            return false;
        offset += got;
        left -= got;
    }
    return true;
}

bool ZR_OutputFile::commit()
{
    if (!isOpen())
        return failWith(ResultShortWrite, i32Error ? qsReason : QStringLiteral("Output not open"));
    if (mode == Mode::InPlace) {
        // Devices and pipes take the bytes as they are written; there is
        // nothing to sync (fsync on them fails by design).
        const bool closed = zr_platform::closeFile(handle);
        const int error = zr_platform::lastFileError();
        handle = zr_platform::InvalidFileHandle;
        mode = Mode::Closed;
        return closed || fail(ResultShortWrite, error);
    }

    // The old mode goes on before the sync, so the file that appears under
    // the name is complete in its bytes and its mode at once. A full disk or
    // a failing device may only show in the sync or the close.
    if (!zr_platform::setFileMode(handle, u32KeptMode) || !zr_platform::syncFile(handle)) {
        const int error = zr_platform::lastFileError();
        discard();
        return fail(ResultShortWrite, error);
    }
    const bool closed = zr_platform::closeFile(handle);
    handle = zr_platform::InvalidFileHandle;
    if (!closed || !zr_platform::replaceFile(qsTempPath, qsTargetPath)) {
        const int error = zr_platform::lastFileError();
        zr_platform::removeFile(qsTempPath);
        qsTempPath.clear();
        mode = Mode::Closed;
        return fail(ResultShortWrite, error);
    }
    qsTempPath.clear();
    mode = Mode::Closed;
    return true;
}

void ZR_OutputFile::closeHandle()
{
    if (handle != zr_platform::InvalidFileHandle)
        zr_platform::closeFile(handle);
    handle = zr_platform::InvalidFileHandle;
}

void ZR_OutputFile::discard()
{
    closeHandle();
    if (!qsTempPath.isEmpty())
        zr_platform::removeFile(qsTempPath);
    qsTempPath.clear();
    mode = Mode::Closed;
}

int ZR_OutputFile::writeWhole(const QString &qsPath, const QByteArray &qbaData, QString *qsError)
{
    ZR_OutputFile output(qsPath);
    if (output.open() && output.write(qbaData) && output.commit())
        return 0;
    if (qsError)
        *qsError = output.errorString();
    return output.errorCode();
}
