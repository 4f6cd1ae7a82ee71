#pragma once

#include <QByteArray>
#include <QtGlobal>

// CRC-16/XMODEM and the keystream scrambler of the firmware formats.
// Pure functions: no state, safe from any thread.
class zr_crypto
{
public:
    // Selects the block form of cd03_crc_encode.
    struct BlockFormTag {};
    static constexpr BlockFormTag BlockForm{};

    static quint16 crc16(const void *data, qint64 length, quint16 initial = 0);
    static quint16 crc16(const QByteArray &data);
    // Compares a computed CRC with a stored one. Fuzz builds
    // (FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION) take every CRC as matching,
    // so the fuzzer reaches the checks behind them.
    static bool crcMatches(quint16 u16Computed, quint16 u16Stored);

    // Run form: one keystream over the whole buffer, register started from
    // (key ^ (address >> 2)). Its own inverse.
    static void cd03_crc_encode(quint16 key, void *buffer, qint64 length, quint32 address);

    // Block form: 32-byte blocks, block j keyed with
    // key ^ ((startAddress + 32 * j) >> 2). Its own inverse.
    static void cd03_crc_encode(quint16 key, void *buffer, quint32 startAddress, qint64 length, BlockFormTag);
};
