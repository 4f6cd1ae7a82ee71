#pragma once

#include "zr_error.h"
#include "zr_fw.h"

#include <QtGlobal>

#include <functional>

class ZR_OutputFile;

// Extracting one item of an image that was read: its bytes go to an output
// file that is open, each slice checked against the item's CRC as it is
// written, and the file is put in place only once it is whole.
namespace zr_item_extract {

// Bytes written so far and the item's size.
using Progress = std::function<void(qint64 done, qint64 total)>;

// 0; -1 when the image's bytes fail their check (fw's error text and read
// failure say which); otherwise a file error code, described in error. On
// any failure the output is discarded. size receives the item's size.
int toFile(zr_fw &fw, const zr_fw::ItemPlace &place, ZR_OutputFile &output, zr_error &error,
           qint64 *size = nullptr, const Progress &progress = Progress());

} // namespace zr_item_extract
