# 64-bit Windows console programs built with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64). Use with -DZR_QT_PREFIX=<Qt built for this target>.
set(ZR_MINGW_TRIPLE x86_64-w64-mingw32)
set(ZR_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
