#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// One entry of the update service's file list. Travels between the client's
// worker thread and the shell by value.
struct ZR_FILE_LIST_ITEM
{
    qint32 i32Size = 0;      // file size in bytes
    QString qsChecksum;      // MD5 of the file, hexadecimal
    QString qsVersion;       // version text, part of the new file's name
    QString qsItemReadMe;    // description
    QString qsUpTime;        // upload time, local time in the locale's long form
    QString qsLink;          // path of the file under the download prefix
    qint64 i64UpTime = 0;    // upload time, ms since 1970-01-01 UTC
    QByteArray qbaFileData;  // content, filled by a successful download

    // Fills an entry from one element of the file-list reply. An "uptime"
    // that is not ISO 8601 counts as time 0, so it never looks newer.
    static ZR_FILE_LIST_ITEM fromJson(const QJsonObject &object);

    // True when two checksum texts denote the same value: compared as the
    // bytes they spell when both are hexadecimal text (so letter case does
    // not matter), otherwise as they are.
    static bool sameChecksum(const QString &qsA, const QString &qsB);
};
Q_DECLARE_METATYPE(ZR_FILE_LIST_ITEM)
