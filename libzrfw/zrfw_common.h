#pragma once

// What the library's parts share: conversions between its plain values and
// the engine's, and the tools' ways of naming a failure.
#include "zrfw/zrfw.h"

#include <QByteArray>
#include <QString>

class zr_fw;

namespace zrfw::detail {

std::string utf8(const QString &text);
std::vector<uint8_t> bytesOf(const QByteArray &bytes);
// The engine takes paths as text. A name the text cannot carry would open
// another file: refused rather than changed.
bool pathText(const std::filesystem::path &path, QString &text, Error &error);
// The other way: a path the engine gave as text.
std::filesystem::path nativePath(const QString &text);
// The reader's failure as the tools report it ("FAILED: ... [check ...]").
Error errorOf(const zr_fw &fw, const QString &qsPath, int code);
// A failure with the code and the text as given. Without a kind: a file's
// failure when the code is the system's (above 0) or a short write, else
// the request's.
Error errorWith(int code, const QString &qsMessage, ErrorKind kind = ErrorKind::None);
// A file that is not there, or cannot be opened, keeps its file error as
// the code, as the tools give it.
bool openInput(const QString &qsPath, Error &error);
// Lays out the model's image and writes it to the target, reporting
// progress, as the tools write an image; a failed check of the image the
// model was read from (qsSource) is reported as the tools report it.
bool writeImage(zr_fw &fw, const QString &qsSource, const QString &qsTarget, const Progress &progress, Error &error);
// Opens the image at the path as the tools do before they read it.
bool openImage(const std::filesystem::path &path, zr_fw &fw, QString &qsPath, Error &error);

} // namespace zrfw::detail
