#include "zr_crc16_kernels.h"

namespace zr_kernels {

std::uint16_t crc16Reference(std::uint16_t crc, const std::uint8_t *data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= std::uint16_t(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

std::uint16_t crc16(std::uint16_t crc, const std::uint8_t *data, std::size_t length)
{
    return crc16Reference(crc, data, length);
}

} // namespace zr_kernels
