/*
 * Helpers for writing a file whole and for showing text to a user. saveFile replaces its target
 * only after all bytes were written; the others escape text for messages and quote arguments for a
 * shell.
 */
#include "zr_view_io.h"

#include <QRegularExpression>
#include <QSaveFile>

namespace zr_view_io {

int saveFile(const QString &qsPath, const QByteArray &qbaData, zr_error &error)
{
    QSaveFile file(qsPath);
    if (!file.open(QIODevice::WriteOnly)) {
        // A failed open must not be reported with code 0, so OpenError stands in when the file
        // names no error.
        const int code = file.error() != QFileDevice::NoError ? int(file.error()) : int(QFileDevice::OpenError);
        return error.setError(code, QStringLiteral("ERROR: Cannot create %1: %2").arg(qsPath, file.errorString()));
    }
    qint64 written = file.write(qbaData);
    // A failed commit is turned into -1, which no size equals, so one branch handles both
    // failures.
    if (written == qbaData.size() && !file.commit())
        written = -1;
    if (written != qbaData.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return error.setError(-4, QStringLiteral("ERROR: Cannot write %1 in full (%2 of %3 bytes): %4")
                                      .arg(qsPath, QString::number(written), QString::number(qbaData.size()), reason));
    }
    return 0;
}

QString printable(const QString &qsText)
{
    QString out;
    out.reserve(qsText.size());
    for (const QChar c : qsText) {
        const ushort u = c.unicode();
        // Escape becomes \x1b and U+202E becomes \x202e. Backslashes are doubled, which keeps a
        // typed "\x1b" distinct from an escaped character.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || c.category() == QChar::Other_Format)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

QString shellQuote(const QString &qsArgument)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_./:=+@%,-]+$"));
    if (safe.match(qsArgument).hasMatch())
        return qsArgument;
    QString quoted = qsArgument;
    // A quote cannot appear inside single quotes, so it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString shellCommand(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted << shellQuote(argument);
    return quoted.join(QLatin1Char(' '));
}

} // namespace zr_view_io
