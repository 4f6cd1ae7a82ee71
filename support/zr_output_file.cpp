#include "zr_output_file.h"

#include "zr_platform_output.h"
#include "zr_platform_output_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>

namespace {

// Links followed before the path counts as a loop (the system's own limit).
constexpr int MaxLinkHops = 40;

// The longest file name the systems take: 255 bytes (255 UTF-16 units on
// Windows).
constexpr int MaxNameUnits = 255;

constexpr quint32 SetIdBits = 06000;

// Tries at a free random name before giving up.
constexpr int NameAttempts = 100;

std::atomic<bool> unnamedTemporaries{true};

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

int nameUnits(const QString &name)
{
#ifdef Q_OS_WIN
    return name.size();
#else
    return QFile::encodeName(name).size();
#endif
}

// What an output path stands for, as a text equal for two paths of one
// output; empty when it cannot be told.
QString outputIdentity(const QString &qsPath)
{
    if (qsPath == QLatin1String("-"))
        return QStringLiteral("stream 1");
    QString current = qsPath;
    zr_platform::NodeInfo node;
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        const int stream = zr_platform::standardStreamOfPath(current);
        if (stream >= 0)
            return QStringLiteral("stream %1").arg(stream);
        if (!zr_platform::inspectPath(current, &node))
            return QString();
        if (node.kind != zr_platform::NodeKind::SymbolicLink)
            break;
        const QString text = zr_platform::readLink(current);
        if (text.isEmpty())
            return QString();
        current = followLink(current, text);
    }
    quint64 device = 0;
    quint64 file = 0;
    if (node.kind != zr_platform::NodeKind::Missing)
        return zr_platform::fileIdentity(current, &device, &file) ? QStringLiteral("file %1 %2").arg(device).arg(file)
                                                                 : QString();
    // Not there yet: the same name in the same folder.
    const QFileInfo info(current);
    if (!zr_platform::fileIdentity(info.path(), &device, &file))
        return QString();
#ifdef Q_OS_WIN
    const QString name = info.fileName().toCaseFolded();
#else
    const QString name = info.fileName();
#endif
    return QStringLiteral("new %1 %2 ").arg(device).arg(file) + name;
}

} // namespace

QString ZR_OutputFile::temporaryPath(const QString &qsTarget, const QString &qsTag)
{
    static const char Digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr quint64 Base = sizeof Digits - 1;
    QString suffix = QLatin1Char('.') + qsTag + QLatin1Char('-');
    // One value from the system's generator gives all eight characters
    // (36^8 < 2^42). The global generator would first seed its whole state
    // from the processor, which costs a short run more than all its I/O.
    quint64 random = QRandomGenerator::system()->generate64();
    for (int i = 0; i < 8; ++i, random /= Base)
        suffix += QLatin1Char(Digits[random % Base]);
    const QFileInfo target(qsTarget);
    QString name = target.fileName();
    // A name near the limit is cut short, a whole character at a time: the
    // temporary name only has to be free and recognisable.
    while (!name.isEmpty() && nameUnits(QLatin1Char('.') + name + suffix) > MaxNameUnits) {
        name.chop(1);
        if (!name.isEmpty() && name.at(name.size() - 1).isHighSurrogate())
            name.chop(1);
    }
    return target.path() + QLatin1String("/.") + name + suffix;
}

quint32 ZR_OutputFile::keptMode(quint32 u32Mode, bool bOwnerAndGroupKept)
{
    return bOwnerAndGroupKept ? u32Mode : u32Mode & ~SetIdBits;
}

void ZR_OutputFile::setUnnamedTemporaries(bool bAllowed)
{
    unnamedTemporaries = bAllowed;
}

bool ZR_OutputFile::isStandardOutput(const QString &qsPath)
{
    return qsPath == QLatin1String("-") || zr_platform::standardStreamOfPath(qsPath) == 1;
}

bool ZR_OutputFile::sameFile(const QString &qsFirst, const QString &qsSecond)
{
    const QString first = outputIdentity(qsFirst);
    return !first.isEmpty() && first == outputIdentity(qsSecond);
}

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
    // From here a file-size limit or a closed pipe fails a write instead of
    // killing the process, and termination signals remove the temporary file.
    zr_platform::beginOutput();
    outputBegun = true;
    if (openTarget())
        return true;
    endOutput();
    return false;
}

bool ZR_OutputFile::openTarget()
{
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
            bTargetExisted = true;
            u32OldMode = node.mode;
            u32OldOwner = node.owner;
            u32OldGroup = node.group;
            return openReplacing(current);
        case zr_platform::NodeKind::Missing:
            bTargetExisted = false;
            u32OldMode = zr_platform::defaultFileMode();
            return openReplacing(current);
        }
    }
    return fail(QFileDevice::OpenError, zr_platform::errorLinkLoop());
}

bool ZR_OutputFile::openReplacing(const QString &qsTarget)
{
    qsTargetPath = qsTarget;
    if (unnamedTemporaries) {
        handle = zr_platform::createUnnamed(QFileInfo(qsTarget).path());
        if (handle != zr_platform::InvalidFileHandle) {
            mode = Mode::Replace;
            return true;
        }
        // No such files here: a named one, which the signal guard removes.
    }
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const QString name = temporaryPath(qsTarget, QStringLiteral("tmp"));
        // Guarded before it exists, so that no moment is left in which a
        // signal would leave it behind.
        i32TempGuard = zr_platform::guardPath(name, false);
        handle = zr_platform::createExclusive(name);
        if (handle != zr_platform::InvalidFileHandle) {
            mode = Mode::Replace;
            qsTempPath = name;
            return true;
        }
        const int error = zr_platform::lastFileError();
        zr_platform::unguardPath(i32TempGuard);
        i32TempGuard = -1;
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
        discard();
        return closed || fail(ResultShortWrite, error);
    }

    // Owner and mode go on before the sync, so the file that appears under
    // the name is complete in its bytes, owner and mode at once. A full disk
    // or a failing device may only show in the sync or the close.
    int error = 0;
    if (!keepOwnerAndMode() || !zr_platform::syncFile(handle))
        error = zr_platform::lastFileError();
    if (error != 0 || !nameUnnamed(&error)) {
        discard();
        return fail(ResultShortWrite, error);
    }
    const bool closed = zr_platform::closeFile(handle);
    handle = zr_platform::InvalidFileHandle;
    if (!closed || !zr_platform::replaceFile(qsTempPath, qsTargetPath)) {
        error = zr_platform::lastFileError();
        discard();
        return fail(ResultShortWrite, error);
    }
    qsTempPath.clear();
    discard();
    return true;
}

bool ZR_OutputFile::keepOwnerAndMode()
{
    if (!bTargetExisted)
        return zr_platform::setFileMode(handle, u32OldMode);
    // Only a privileged process may give the file to the old owner; the
    // owner goes first, as a change of owner clears the set-id bits.
    zr_platform::setFileOwner(handle, u32OldOwner, u32OldGroup);
    quint32 owner = 0;
    quint32 group = 0;
    const bool kept = zr_platform::fileOwner(handle, &owner, &group) && owner == u32OldOwner && group == u32OldGroup;
    // A set-id program of one user must not become another's.
    return zr_platform::setFileMode(handle, keptMode(u32OldMode, kept));
}

bool ZR_OutputFile::nameUnnamed(int *nativeError)
{
    if (!qsTempPath.isEmpty())
        return true;
    // The finished file gets a temporary name beside the target, then the
    // rename replaces the target in one step.
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const QString name = temporaryPath(qsTargetPath, QStringLiteral("tmp"));
        i32TempGuard = zr_platform::guardPath(name, false);
        if (zr_platform::linkUnnamed(handle, name)) {
            qsTempPath = name;
            return true;
        }
        *nativeError = zr_platform::lastFileError();
        zr_platform::unguardPath(i32TempGuard);
        i32TempGuard = -1;
        zr_platform::NodeInfo taken;
        if (!zr_platform::inspectPath(name, &taken) || taken.kind == zr_platform::NodeKind::Missing)
            return false;
    }
    return false;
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
    zr_platform::unguardPath(i32TempGuard);
    i32TempGuard = -1;
    mode = Mode::Closed;
    endOutput();
}

void ZR_OutputFile::endOutput()
{
    if (outputBegun)
        zr_platform::endOutput();
    outputBegun = false;
}

int ZR_OutputFile::writeWhole(const QByteArray &qbaData)
{
    if (open() && write(qbaData) && commit())
        return 0;
    discard();
    return errorCode();
}

int ZR_OutputFile::writeWhole(const QString &qsPath, const QByteArray &qbaData, QString *qsError)
{
    ZR_OutputFile output(qsPath);
    const int result = output.writeWhole(qbaData);
    if (result != 0 && qsError)
        *qsError = output.errorString();
    return result;
}
