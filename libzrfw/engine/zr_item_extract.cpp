/*
 * Copies one item's bytes from a read image to an open output file through a sink that reports
 * progress, then commits the file on success and discards it on each failure.
 */
#include "zr_item_extract.h"

#include "zr_fw_sink.h"
#include "zr_output_file.h"
#include "zr_view_io.h"

namespace zr_item_extract {

namespace {

// The file's sink, reporting the bytes as they go.
class ReportingSink : public ZR_FW_FILE_SINK
{
public:
    ReportingSink(ZR_OutputFile &file, const Progress &report, qint64 total)
        : ZR_FW_FILE_SINK(file), progress(report), i64Total(total)
    {
    }
    bool write(const char *bytes, qint64 length) override
    {
        i64Done += length;
        if (progress)
            progress(i64Done, i64Total);
        return ZR_FW_FILE_SINK::write(bytes, length);
    }

private:
    // Held by reference, so the callback must outlive the sink; toFile keeps the sink on its own
    // stack.
    const Progress &progress;
    qint64 i64Total;
    qint64 i64Done = 0;
};

} // namespace

int toFile(zr_fw &fw, const zr_fw::ItemPlace &place, ZR_OutputFile &output, zr_error &error, qint64 *size,
           const Progress &progress)
{
    const ZR_STORED_ITEM &stored = place.extended ? fw.extItemAt(place).stored : fw.itemAt(place).stored;
    const QByteArray &data = place.extended ? fw.extItemAt(place).data : fw.itemAt(place).data;
    const qint64 itemSize = stored.pending() ? qint64(stored.size) : data.size();
    if (size)
        *size = itemSize;
    ReportingSink sink(output, progress, itemSize);
    const int result = fw.extractData(stored, data, sink);
    // Here the reason lies in fw, so error stays untouched.
    if (result == zr_fw::ResultInvalid) {
        output.discard();
        return result;
    }
    // The commit runs only after a clean extraction. commitFile records its own failure, so the
    // inner test adds a message just for a sink that failed.
    if (result != 0 || zr_view_io::commitFile(output, itemSize, error) != 0) {
        if (result != 0)
            zr_view_io::recordShortWrite(output, itemSize, error);
        output.discard();
        return error.errorCode();
    }
    return 0;
}

} // namespace zr_item_extract
