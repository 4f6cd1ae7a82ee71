# Shared part of the MinGW-w64 cross toolchains; the per-target files set
# ZR_MINGW_TRIPLE and include it.
#
# ZR_QT_PREFIX: Qt 5 built for the target with the same compiler
# (scripts/build-windows.sh builds it into its cache). Its host tools (moc,
# rcc) run on the build machine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ZR_MINGW_PROCESSOR})

# The posix thread model: std::thread and std::future, which Qt's
# QThread::create needs. Qt must be built with the same variant.
set(CMAKE_C_COMPILER /usr/bin/${ZR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${ZR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${ZR_MINGW_TRIPLE}-windres)

set(ZR_QT_PREFIX "" CACHE PATH "Qt 5 built for ${ZR_MINGW_TRIPLE}")
# try_compile projects get a copy of the toolchain and need the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZR_QT_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ZR_MINGW_TRIPLE} ${ZR_QT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows keeps the stack only 16-byte (64-bit) or 4-byte (32-bit) aligned,
# so spilled AVX registers may land unaligned; the assembler then turns the
# compiler's aligned vector moves into unaligned ones.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
