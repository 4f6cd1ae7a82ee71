/*
 * Appends image bytes to a byte array or forwards them to an output file, reporting failure as
 * false in both cases.
 */
#include "zr_fw_sink.h"

#include "zr_output_file.h"

#include <cstring>
#include <limits>

bool ZR_FW_MEMORY_SINK::write(const char *data, qint64 length)
{
    if (length > qint64(std::numeric_limits<int>::max()) - bytes.size())
        return false;
    bytes.append(data, int(length));
    return true;
}

bool ZR_FW_MEMORY_SINK::writeAt(qint64 offset, const char *data, qint64 length)
{
    // Testing offset first keeps the subtraction from going negative. The range must already be
    // written: nothing here grows the array.
    if (offset < 0 || length < 0 || offset > bytes.size() || length > bytes.size() - offset)
        return false;
    std::memcpy(bytes.data() + offset, data, size_t(length));
    return true;
}

bool ZR_FW_FILE_SINK::write(const char *data, qint64 length)
{
    return output.write(data, length);
}

bool ZR_FW_FILE_SINK::writeAt(qint64 offset, const char *data, qint64 length)
{
    return output.writeAt(offset, data, length);
}

bool ZR_FW_FILE_SINK::seekable() const
{
    return output.seekable();
}
