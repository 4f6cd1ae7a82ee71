// Key decoding: any bytes decode without a fault (0 unless exactly 32), and
// a decoded key encodes, under any seed, to bytes that decode back to it.

#include "fuzz_check.h"
#include "zr_key.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const quint16 key = zr_key::byteArrayDataToKey(data, qint64(size));
    if (size != size_t(zr_key::KeyDataSize)) {
        FUZZ_CHECK(key == 0);
        return 0;
    }

    // Seeds from the input's own bytes, plus the two ends of the range.
    const quint16 seeds[] = {0, 0xFFFF, qFromLittleEndian<quint16>(data), qFromLittleEndian<quint16>(data + 30)};
    for (quint16 seed : seeds) {
        const QByteArray encoded = zr_key::keyToByteArrayData(key, seed);
        FUZZ_CHECK(encoded.size() == zr_key::KeyDataSize);
        FUZZ_CHECK(zr_key::byteArrayDataToKey(encoded.constData(), encoded.size()) == key);
    }
    return 0;
}
