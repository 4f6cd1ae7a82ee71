#pragma once

#include <QByteArray>
#include <QtGlobal>

// Hides the 16-bit package key in 32 bytes: 16 random filler bytes whose
// sum sets a threshold, then one byte per key bit that, XORed with a filler
// byte, falls below the threshold exactly when the bit is 1.
class zr_key
{
public:
    static constexpr int KeyDataSize = 32;

    // The same key and seed always give the same 32 bytes.
    static QByteArray keyToByteArrayData(quint16 key, quint16 seed);
    // 0 when length is not 32.
    static quint16 byteArrayDataToKey(const void *buffer, qint64 length);

    // Threshold that splits the code bytes into 1 and 0 bits.
    static int threshold(const uchar *fillerHalf);
};
