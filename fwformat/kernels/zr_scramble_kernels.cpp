#include "zr_scramble_kernels.h"

namespace zr_kernels {

namespace {
inline std::uint16_t step(std::uint16_t r)
{
    return (r & 0x8000) ? std::uint16_t((r << 1) ^ 0x1021) : std::uint16_t(r << 1);
}
} // namespace

void scrambleRunReference(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address)
{
    if (length == 0)
        return;
    std::uint16_t r = std::uint16_t((key ^ (address >> 2)) & 0xFFFF);
    data[0] ^= std::uint8_t(r);
    for (std::size_t i = 1; i < length; ++i) {
        r = step(r);
        data[i] ^= std::uint8_t(r);
    }
}

void scrambleRun(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address)
{
    scrambleRunReference(key, data, length, address);
}

void scrambleBlocksReference(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length)
{
    std::uint32_t address = startAddress;
    for (std::size_t done = 0; done < length; done += 32, address += 32) {
        const std::size_t n = length - done < 32 ? length - done : 32;
        scrambleRunReference(std::uint16_t((key ^ (address >> 2)) & 0xFFFF), data + done, n, 0);
    }
}

void scrambleBlocks(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length)
{
    scrambleBlocksReference(key, data, startAddress, length);
}

} // namespace zr_kernels
