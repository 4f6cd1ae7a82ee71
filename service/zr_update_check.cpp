/*
 * Checks whether the service offers another build of the program and stores it in the program's
 * folder. start() asks for the server time; that reply triggers the file-list query, and the
 * list's first entry is dismissed, found on disk already, or downloaded and written. The reply
 * handlers act only while bInFlight is set, and then either send the next request or call
 * settle(), which ends the check.
 */
#include "zr_update_check.h"

#include "zr_hub_client.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

ZR_UpdateCheck::ZR_UpdateCheck(ZR_hubClient *pClient, QObject *parent)
    : QObject(parent)
    , pServiceClient(pClient)
    , startTimeMs(QDateTime::currentMSecsSinceEpoch())
    , programDir(QCoreApplication::applicationDirPath())
{
}

// Refuses empty text, a leading dot, "..", slashes, backslashes, colons and control characters:
// "1.2.3" passes, "1..2" and "1/2" do not.
bool ZR_UpdateCheck::isSafeVersionText(const QString &qsVersion)
{
    if (qsVersion.isEmpty() || qsVersion.startsWith(QLatin1Char('.')) || qsVersion.contains(QLatin1String("..")))
        return false;
    for (const QChar c : qsVersion) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

void ZR_UpdateCheck::start()
{
    bInFlight = true;
    emit pServiceClient->doQuertServerTime();
}

void ZR_UpdateCheck::settle()
{
    // Cleared before the signal, so a slot that starts another check from settled() does not have
    // its flag wiped afterwards.
    bInFlight = false;
    emit settled();
}

QString ZR_UpdateCheck::newFileName(const ZR_FILE_LIST_ITEM &item) const
{
    return updateProductName + QLatin1Char('_') + item.qsVersion + QStringLiteral(".exe");
}

void ZR_UpdateCheck::serverTimeReply(qint32 i32Error, const QString &)
{
    if (!bInFlight)
        return;
    // Without a product name there is nothing to look for; settling keeps
    // the command from waiting for ever.
    if (i32Error != 0 || updateProductName.isEmpty()) {
        settle();
        return;
    }
    // customerId() is empty until the first request loads the settings, so it is read here, after
    // the time request, and not in start().
    emit pServiceClient->doQueryServerFileList(pServiceClient->customerId(), updateProductName + QStringLiteral("_win"));
}

void ZR_UpdateCheck::fileListReply(qint32 i32Error, const QString &)
{
    if (!bInFlight)
        return;
    const QList<ZR_FILE_LIST_ITEM> files = pServiceClient->fileList();
    if (i32Error != 0 || files.isEmpty()) {
        settle();
        return;
    }
    const ZR_FILE_LIST_ITEM &newest = files.first();
    // An equal checksum means the newest build is the one already running. An equal time is not
    // newer either: with startTimeMs 5000, an entry at 5000 ends the check and one at 5001 goes
    // on.
    if (ZR_FILE_LIST_ITEM::sameChecksum(newest.qsChecksum, ownChecksum) || newest.i64UpTime <= startTimeMs) {
        settle();
        return;
    }
    // The version comes from the server and becomes a file name: one that
    // could leave the program directory is never probed nor written.
    if (!isSafeVersionText(newest.qsVersion)) {
        settle();
        return;
    }

    const QString name = newFileName(newest);
    const QString path = programDir + QLatin1Char('/') + name;
    if (QFileInfo::exists(path)) {
        const QByteArray existing = commonFile.readFile(path);
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(existing, QCryptographicHash::Md5).toHex());
        // A file that cannot be read or has another checksum does not end the check; the download
        // goes ahead.
        if (commonFile.errorCode() == 0 && ZR_FILE_LIST_ITEM::sameChecksum(md5, newest.qsChecksum)) {
            // The line goes out before the command runs, as after a download.
            emit outputLine(QCoreApplication::translate(
                "ZR_Console", "A new version of the program already exists in the program directory,\nplease use it(%1)")
                                .arg(name));
            settle();
            return;
        }
    }
    emit pServiceClient->doGetFirmwareFromServer(newest);
}

void ZR_UpdateCheck::handleFileDownloadDone(qint32 i32Error, const ZR_FILE_LIST_ITEM &item)
{
    if (!bInFlight)
        return;
    // The version is tested again because it becomes part of the path written here. A failed
    // download skips this block: nothing is recorded or printed, and the check just settles.
    if (i32Error == 0 && isSafeVersionText(item.qsVersion)) {
        const QString name = newFileName(item);
        const int written = commonFile.writeFile(item.qbaFileData, programDir + QLatin1Char('/') + name, true);
        setError(written, written == 0 ? QString() : commonFile.errorText());
        // Recorded before settling: the command that then runs keeps its
        // own codes in the same record.
        emit newBuildWritten(errorCode(), errorText());
        if (written == 0)
            emit outputLine(QCoreApplication::translate(
                "ZR_Console", "A new version of the program has been downloaded successfully,\nplease use it(%1)")
                                .arg(name));
    }
    settle();
}
