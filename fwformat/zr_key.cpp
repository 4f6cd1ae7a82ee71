/*
 * Writes a 16-bit key into 32 bytes and reads it back; both directions derive the threshold from
 * the first 16 bytes, so reading needs no seed.
 */
#include "zr_key.h"

#include "zr_trace.h"

namespace {

// Small linear congruential generator; any generator that keeps the value
// ranges works, since only the decoding rule binds readers.
class KeyFillerGenerator
{
public:
    explicit KeyFillerGenerator(quint16 seed) : state(seed) {}

    quint32 next()
    {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    }

private:
    quint32 state;
};

} // namespace

int zr_key::threshold(const uchar *fillerHalf)
{
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += fillerHalf[i];
    // Only the low byte of the sum counts, and its extremes are replaced: 16 gives 85, 17 stays
    // 17, 224 gives 170. The result is never 0 or 256, so both remainders in keyToByteArrayData()
    // have a nonzero divisor.
    sum &= 0xFF;
    if (sum <= 16)
        return 85;
    if (sum >= 224)
        return 170;
    return int(sum);
}

QByteArray zr_key::keyToByteArrayData(quint16 key, quint16 seed)
{
    ZR_TRACE_FUNC("zr_key::keyToByteArrayData");
    KeyFillerGenerator random(seed);
    uchar bytes[KeyDataSize];
    for (int i = 0; i < 16; ++i)
        bytes[i] = uchar(random.next() & 0xFF);
    const int t = threshold(bytes);
    for (int i = 0; i < 16; ++i) {
        const quint32 r = random.next();
        // With t = 85 and r = 100, a 1 bit gives 15, below t, and a 0 bit gives 85 + 100 = 185.
        const int v = (key >> i) & 1 ? int(r % quint32(t)) : t + int(r % quint32(256 - t));
        bytes[16 + i] = uchar(v ^ bytes[15 - i]);
    }
    const QByteArray data(reinterpret_cast<const char *>(bytes), KeyDataSize);
    ZR_RETURN_VAR(data);
}

quint16 zr_key::byteArrayDataToKey(const void *buffer, qint64 length)
{
    ZR_TRACE_FUNC("zr_key::byteArrayDataToKey");
    if (length != KeyDataSize || buffer == nullptr)
        ZR_RETURN(quint16(0));
    const uchar *bytes = static_cast<const uchar *>(buffer);
    const int t = threshold(bytes);
    quint16 key = 0;
    for (int i = 0; i < 16; ++i) {
        if ((bytes[15 - i] ^ bytes[16 + i]) < t)
            key |= quint16(1u << i);
    }
    ZR_RETURN(key);
}
