#pragma once

#include "zr_error.h"
#include "zr_output_file.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// Small pieces the viewer's commands share: whole-file output that is
// written completely or not at all, and texts from an image made safe to
// print.
namespace zr_view_io {

// The version of every JSON document the viewer prints (list, verify, diff
// and the result of the other commands); it grows when a field changes
// meaning or goes away, not when one is added.
constexpr int JsonSchemaVersion = 1;


// Writes the bytes whole or not at all (ZR_OutputFile::writeWhole). 0; the
// Qt file error number when the file cannot be created; -4 when it could not
// be written in full. Failures are recorded in error with a text naming the
// path and the system's reason.
int saveFile(ZR_OutputFile &output, const QByteArray &qbaData, zr_error &error);
// The two halves of saveFile, for commands that put several files in place
// only once all of them are written.
int prepareFile(ZR_OutputFile &output, const QByteArray &qbaData, zr_error &error);
int commitFile(ZR_OutputFile &output, qint64 i64Size, zr_error &error);
int recordShortWrite(const ZR_OutputFile &output, qint64 i64Size, zr_error &error);
// The output's path, or "standard output" for "-".
QString displayName(const ZR_OutputFile &output);

// Control characters (names and texts come from the image) as \xNN, so a
// listing cannot move the cursor or clear the terminal.
QString printable(const QString &qsText);

// A number for a JSON document, exactly: as a number up to 2^53, which
// every JSON reader's double holds, and as its decimal text above that.
QJsonValue jsonNumber(quint64 u64Value);
// A text field for a JSON document: the text as shown, and beside it
// "<key>Hex" with the stored bytes where they are no UTF-8.
void insertStoredText(QJsonObject &object, const QString &qsKey, const QString &qsText, const QByteArray &qbaBytes);
// Whether the bytes are valid UTF-8 (the text shown stands for them).
bool isUtf8(const QByteArray &qbaBytes);

// One argument in the form a POSIX shell reads back unchanged.
QString shellQuote(const QString &qsArgument);
QString shellCommand(const QStringList &arguments);

} // namespace zr_view_io
