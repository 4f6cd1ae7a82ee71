#pragma once

#include "zr_error.h"
#include "zr_file.h"

// Mix-in for objects that read and write whole files: an error record plus
// one file object. Derive from it after the QObject base.
class zr_common : public zr_error
{
public:
    zr_common() = default;
    ~zr_common() override = default;

    zr_common(const zr_common &) = delete;
    zr_common &operator=(const zr_common &) = delete;

    ZR_File commonFile;
};
