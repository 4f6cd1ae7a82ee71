/*
 * Adapts Qt-typed buffers and signed lengths to the CRC and scrambling kernels, which take byte
 * pointers and unsigned sizes.
 */
#include "zr_crypto.h"

#include "zr_crc16_kernels.h"
#include "zr_scramble_kernels.h"
#include "zr_trace.h"

quint16 zr_crypto::crc16(const void *data, qint64 length, quint16 initial)
{
    // A negative length would turn into a huge std::size_t in the cast below.
    if (length <= 0)
        return initial;
    return zr_kernels::crc16(initial, static_cast<const std::uint8_t *>(data), std::size_t(length));
}

quint16 zr_crypto::crc16(const QByteArray &data)
{
    return crc16(data.constData(), data.size());
}

bool zr_crypto::crcMatches(quint16 u16Computed, quint16 u16Stored)
{
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    Q_UNUSED(u16Computed);
    Q_UNUSED(u16Stored);
    return true;
#else
    return u16Computed == u16Stored;
#endif
}

void zr_crypto::cd03_crc_encode(quint16 key, void *buffer, qint64 length, quint32 address)
{
    ZR_TRACE_FUNC("zr_crypto::cd03_crc_encode");
    if (length > 0)
        zr_kernels::scrambleRun(key, static_cast<std::uint8_t *>(buffer), std::size_t(length), address);
    ZR_RETURN_VOID();
}

// The tag keeps this overload distinct: address and length swap places here, and integers convert
// implicitly.
void zr_crypto::cd03_crc_encode(quint16 key, void *buffer, quint32 startAddress, qint64 length, BlockFormTag)
{
    ZR_TRACE_FUNC("zr_crypto::cd03_crc_encode");
    // Zero or negative lengths leave the buffer untouched.
    if (length > 0)
        zr_kernels::scrambleBlocks(key, static_cast<std::uint8_t *>(buffer), startAddress, std::size_t(length));
    ZR_RETURN_VOID();
}
