/*
 * Writes output files with uniform error texts, and renders values for the terminal, for JSON and
 * for a shell. saveFile() writes a file in one step; prepareFile() and commitFile() split that
 * into writing and putting in place, and a caller must run them in that order. Incomplete writes
 * end in recordShortWrite() with code -4. The text helpers keep no state between calls.
 */
#include "zr_view_io.h"

#include <QRegularExpression>

namespace zr_view_io {

int saveFile(ZR_OutputFile &output, const QByteArray &qbaData, zr_error &error)
{
    const int result = output.writeWhole(qbaData);
    if (result == 0)
        return 0;
    if (result == -4)
        return recordShortWrite(output, qbaData.size(), error);
    return error.setError(result, QStringLiteral("ERROR: Cannot create %1").arg(output.errorString()));
}

// On success the file is open, written and not yet committed. On failure it is not discarded here;
// that is left to the caller.
int prepareFile(ZR_OutputFile &output, const QByteArray &qbaData, zr_error &error)
{
    if (!output.open())
        return error.setError(output.errorCode(), QStringLiteral("ERROR: Cannot create %1").arg(output.errorString()));
    if (!output.write(qbaData))
        return recordShortWrite(output, qbaData.size(), error);
    return 0;
}

int commitFile(ZR_OutputFile &output, qint64 i64Size, zr_error &error)
{
    return output.commit() ? 0 : recordShortWrite(output, i64Size, error);
}

int recordShortWrite(const ZR_OutputFile &output, qint64 i64Size, zr_error &error)
{
    return error.setError(-4, QStringLiteral("ERROR: Cannot write %1 in full (%2 of %3 bytes): %4")
                                  .arg(displayName(output), QString::number(output.bytesWritten()),
                                       QString::number(i64Size), output.reason()));
}

QString displayName(const ZR_OutputFile &output)
{
    return output.path() == QLatin1String("-") ? QStringLiteral("standard output") : output.path();
}

QString printable(const QString &qsText)
{
    QString out;
    out.reserve(qsText.size());
    for (const QChar c : qsText) {
        const ushort u = c.unicode();
        // Covers control characters, DEL and invisible format characters such as direction marks,
        // which could alter how a line is shown. A line feed becomes \x0a; the width of 2 is a
        // minimum, so U+202E becomes \x202e.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || c.category() == QChar::Other_Format)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

QJsonValue jsonNumber(quint64 u64Value)
{
    // Above 2^53 a double skips integers: 9007199254740993 would come out as 9007199254740992, so
    // it is given as a string instead.
    constexpr quint64 ExactInDouble = quint64(1) << 53;
    if (u64Value <= ExactInDouble)
        return QJsonValue(double(u64Value));
    return QJsonValue(QString::number(u64Value));
}

bool isUtf8(const QByteArray &qbaBytes)
{
    // Invalid bytes decode to U+FFFD, which encodes back to different bytes, so the round trip no
    // longer matches.
    return QString::fromUtf8(qbaBytes).toUtf8() == qbaBytes;
}

void insertStoredText(QJsonObject &object, const QString &qsKey, const QString &qsText, const QByteArray &qbaBytes)
{
    object.insert(qsKey, qsText);
    // The decoded text has lost the invalid bytes, so they are added in hex: key "name" with bytes
    // FF 41 also gets "nameHex": "ff41".
    if (!isUtf8(qbaBytes))
        object.insert(qsKey + QLatin1String("Hex"), QString::fromLatin1(qbaBytes.toHex()));
}

QString shellQuote(const QString &qsArgument)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_./:=+@%,-]+$"));
    if (safe.match(qsArgument).hasMatch())
        return qsArgument;
    // A file name byte that is no UTF-8 (kept as U+DC80 + byte by the
    // library's file-name codec) cannot stand in the text: it is written
    // $'\xHH', which bash, ksh and zsh read as that byte.
    // (A low surrogate after a high one is half of a character, not a byte.)
    auto isKeptByte = [&qsArgument](int i) {
        const ushort c = qsArgument.at(i).unicode();
        return c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !qsArgument.at(i - 1).isHighSurrogate());
    };
    QString out;
    QString run;
    auto closeRun = [&] {
        if (run.isEmpty())
            return;
        // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
        // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
        run.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        out += QLatin1Char('\'') + run + QLatin1Char('\'');
        run.clear();
    };
    for (int i = 0; i < qsArgument.size(); ++i) {
        if (!isKeptByte(i)) {
            run += qsArgument.at(i);
            continue;
        }
        // The pending text goes out first to keep the order. For a, U+DCE9, b the result is
        // 'a'$'\xe9''b', which the shell joins into one word.
        closeRun();
        out += QStringLiteral("$'\\x%1'").arg(qsArgument.at(i).unicode() - 0xDC00, 2, 16, QLatin1Char('0'));
    }
    closeRun();
    // An empty argument needs explicit quotes, or it would vanish from the command line.
    return out.isEmpty() ? QStringLiteral("''") : out;
}

QString shellCommand(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted << shellQuote(argument);
    return quoted.join(QLatin1Char(' '));
}

} // namespace zr_view_io
