#pragma once

#include <QtGlobal>

// A test's time limit in milliseconds, multiplied by ZR_TEST_TIME_SCALE (a
// whole number, 1 when unset): a run under an emulator (32-bit Windows
// under qemu) is several times slower than the machine, and a limit that
// only bounds how long a test waits must grow with it.
inline int zrTestTimeMs(int ms)
{
    static const int scale = qMax(1, qEnvironmentVariableIntValue("ZR_TEST_TIME_SCALE"));
    return ms * scale;
}
