#include "zrfw_name_codec.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTextCodec>

#include <mutex>

namespace zrfw::detail {

#ifndef _WIN32
namespace {

constexpr ushort EscapeBase = 0xDC00;

// The length of the UTF-8 sequence at in (at most n bytes), 0 when it is
// no valid sequence and -1 when it is cut short by the end of the input.
// Overlong forms, surrogates and code points past U+10FFFF are invalid.
int sequenceLength(const uchar *in, int n, uint &codePoint)
{
    const uchar lead = in[0];
    int length = 0;
    uint lowest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= n)
            return -1;
        if ((in[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (in[i] & 0x3F);
        // Reject as early as the prefix shows it, so that a cut sequence
        // is only kept back when it can still become valid.
        if (i == 1 && length == 3 && lead == 0xE0 && in[1] < 0xA0)
            return 0;
        if (i == 1 && length == 3 && lead == 0xED && in[1] >= 0xA0)
            return 0;
        if (i == 1 && length == 4 && lead == 0xF0 && in[1] < 0x90)
            return 0;
        if (i == 1 && length == 4 && lead == 0xF4 && in[1] >= 0x90)
            return 0;
    }
    if (codePoint < lowest)
        return 0;
    return length;
}

class FileNameCodec : public QTextCodec
{
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8 (file name bytes kept)"); }
    int mibEnum() const override { return -106; }

protected:
    // Bytes of a sequence cut at the end of one call wait in the state
    // (remainingChars of them, in state_data) for the next.
    QString convertToUnicode(const char *chars, int length, ConverterState *state) const override
    {
        QByteArray input;
        if (state && state->remainingChars > 0) {
            for (int i = 0; i < state->remainingChars; ++i)
                input.append(char(state->state_data[i]));
            state->remainingChars = 0;
        }
        input.append(chars, length);
        const uchar *in = reinterpret_cast<const uchar *>(input.constData());
        const int n = input.size();
        QString out;
        out.reserve(n);
        for (int at = 0; at < n;) {
            uint codePoint = 0;
            const int used = sequenceLength(in + at, n - at, codePoint);
            if (used > 0) {
                if (codePoint >= 0x10000) {
                    out.append(QChar(QChar::highSurrogate(codePoint)));
                    out.append(QChar(QChar::lowSurrogate(codePoint)));
                } else {
                    out.append(QChar(ushort(codePoint)));
                }
                at += used;
            } else if (used < 0 && state) {
                state->remainingChars = n - at;
                for (int i = 0; i < n - at; ++i)
                    state->state_data[i] = in[at + i];
                break;
            } else {
                out.append(QChar(ushort(EscapeBase + in[at])));
                ++at;
            }
        }
        return out;
    }

    // A high surrogate at the end of one call waits in the state for the
    // low one of the next.
    QByteArray convertFromUnicode(const QChar *unicode, int length, ConverterState *state) const override
    {
        QByteArray out;
        out.reserve(length * 3);
        auto appendCodePoint = [&out](uint c) {
            if (c < 0x80) {
                out.append(char(c));
            } else if (c < 0x800) {
                out.append(char(0xC0 | (c >> 6)));
                out.append(char(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                out.append(char(0xE0 | (c >> 12)));
                out.append(char(0x80 | ((c >> 6) & 0x3F)));
                out.append(char(0x80 | (c & 0x3F)));
            } else {
                out.append(char(0xF0 | (c >> 18)));
                out.append(char(0x80 | ((c >> 12) & 0x3F)));
                out.append(char(0x80 | ((c >> 6) & 0x3F)));
                out.append(char(0x80 | (c & 0x3F)));
            }
        };
        ushort pendingHigh = 0;
        if (state && state->remainingChars > 0) {
            pendingHigh = ushort(state->state_data[0]);
            state->remainingChars = 0;
        }
        for (int i = 0; i < length; ++i) {
            const ushort c = unicode[i].unicode();
            if (pendingHigh) {
                if (QChar::isLowSurrogate(c)) {
                    appendCodePoint(QChar::surrogateToUcs4(pendingHigh, c));
                    pendingHigh = 0;
                    continue;
                }
                out.append('?');
                pendingHigh = 0;
            }
            if (QChar::isHighSurrogate(c))
                pendingHigh = c;
            else if (c >= EscapeBase + 0x80 && c <= EscapeBase + 0xFF)
                out.append(char(c - EscapeBase));
            else if (QChar::isLowSurrogate(c))
                out.append('?');
            else
                appendCodePoint(c);
        }
        if (pendingHigh) {
            if (state) {
                state->remainingChars = 1;
                state->state_data[0] = pendingHigh;
            } else {
                out.append('?');
            }
        }
        return out;
    }
};

} // namespace
#endif

void carryFileNameBytes()
{
#ifndef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        if (QTextCodec::codecForLocale()->mibEnum() == 106)
            QTextCodec::setCodecForLocale(new FileNameCodec); // codecs live as long as the process
    });
#endif
}

} // namespace zrfw::detail
