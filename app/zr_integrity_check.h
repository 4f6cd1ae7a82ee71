#pragma once

#include <QByteArray>
#include <QString>

// Start-up integrity check of a program's own executable. The build appends
// a trailer to the linked file (cmake/zr_integrity.cmake):
//
//   <executable bytes> "ZR-INTEGRITY-SHA256:" <64 lower-case hex digits>
//
// where the digits are the SHA-256 of the executable bytes before the
// trailer. The loader ignores trailing bytes, so the program runs unchanged.
namespace zr_integrity {

// Text that starts the trailer; the build script writes the same bytes.
inline constexpr char TrailerMarker[] = "ZR-INTEGRITY-SHA256:";
inline constexpr int TrailerMarkerSize = int(sizeof(TrailerMarker)) - 1;
inline constexpr int DigestHexSize = 64;
inline constexpr int TrailerSize = TrailerMarkerSize + DigestHexSize;

enum class Result {
    Passed,         // the trailer's digest matches the bytes before it
    Unreadable,     // the file cannot be opened or read in full
    MissingTrailer, // no well-formed trailer at the end of the file
    Mismatch        // the bytes were changed after the build
};

// Checks the file at qsPath. The file is hashed in chunks, so a large
// executable is never held in memory whole.
Result verifyFile(const QString &qsPath);

// The trailer for the given executable bytes (used by tests to build
// fixtures; the build computes the same with CMake).
QByteArray trailerFor(const QByteArray &qbaBody);

} // namespace zr_integrity
