#pragma once

#include "zr_common.h"
#include "zr_file_list_item.h"

#include <QObject>
#include <QString>

class ZR_hubClient;

// The shell's side of the update check: reacts to the client's server-time,
// file-list and download replies, decides whether the newest listed build
// is to be fetched, writes it next to the program and says when the check
// has settled. Lives in the shell's thread; starts requests only through
// the client's trigger signals.
class ZR_UpdateCheck : public QObject, public zr_common
{
    Q_OBJECT

public:
    explicit ZR_UpdateCheck(ZR_hubClient *pClient, QObject *parent = nullptr);

    void setProductName(const QString &qsName) { updateProductName = qsName; }
    void setOwnChecksum(const QString &qsChecksum) { ownChecksum = qsChecksum; }
    void setStartTimeMs(qint64 i64Ms) { startTimeMs = i64Ms; }
    // Where the new build is looked for and written; the program's directory
    // unless set.
    void setProgramDirectory(const QString &qsDir) { programDir = qsDir; }

    bool isSettled() const { return !bInFlight; }

    // True when qsVersion can stand in a file name in the program directory
    // without leaving it or naming something else.
    static bool isSafeVersionText(const QString &qsVersion);

public slots:
    // Begins one check: the next settled() ends it. Replies that arrive
    // while no check is in flight are ignored.
    void start();

    void serverTimeReply(qint32 i32Error, const QString &qsErrorMessage);
    void fileListReply(qint32 i32Error, const QString &qsErrorMessage);
    void handleFileDownloadDone(qint32 i32Error, const ZR_FILE_LIST_ITEM &item);

signals:
    // Once per started check, however it ends.
    void settled();
    // Result of writing a downloaded build (0 or the file error), sent
    // before the check settles.
    void newBuildWritten(qint32 i32Error, QString qsErrorText);
    // A line for the user, without the line break.
    void outputLine(QString qsLine);

private:
    void settle();
    QString newFileName(const ZR_FILE_LIST_ITEM &item) const;

    ZR_hubClient *pServiceClient;
    QString updateProductName;
    QString ownChecksum;
    qint64 startTimeMs;
    QString programDir;
    bool bInFlight = false;
};
