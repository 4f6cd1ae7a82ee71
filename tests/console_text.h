#pragma once

// What a console program printed, as text, and the code it ended with. On
// Windows a program writes to a pipe or file in the system's code page, with
// CR LF line ends; elsewhere in UTF-8 with LF.

#include <QByteArray>
#include <QString>

namespace console_text {

inline QString decode(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(bytes).replace(QLatin1String("\r\n"), QLatin1String("\n"));
#else
    return QString::fromUtf8(bytes);
#endif
}

// The same text as UTF-8 bytes, for tests that compare bytes.
inline QByteArray utf8(const QByteArray &bytes)
{
    return decode(bytes).toUtf8();
}

// The exit code a parent sees when a program returns result: all 32 bits on
// Windows, the low 8 bits on POSIX.
inline int exitCodeOf(int result)
{
#ifdef Q_OS_WIN
    return result;
#else
    return result & 0xff;
#endif
}

} // namespace console_text
