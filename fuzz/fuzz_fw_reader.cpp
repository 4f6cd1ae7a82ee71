// FW reader: any bytes give 0, -1 or -50, never a fault; an image the reader
// accepts rebuilds into one it accepts again with the same items.

#include "fuzz_check.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

using namespace zr_fw_layout;

namespace {

// What a text field keeps of a text: its UTF-8 form cut to the field at a
// character boundary. Names that are not valid UTF-8 in the image read as
// replacement characters, which take three bytes each when written back.
QString fieldText(const QString &text, int fieldSize)
{
    QByteArray record(fieldSize, '\0');
    writeText(record, 0, fieldSize, text);
    return readText(record, 0, fieldSize);
}

quint32 paddedSize(int size)
{
    return quint32((qint64(size) + DataPadding - 1) / DataPadding * DataPadding);
}

// Positions in the format are 32 bits wide.
constexpr qint64 FormatMaxImageSize = 0xFFFFFFFFLL;

// The size of the image the writer lays out for a model: header and file
// heads (the tail's included), the data start aligned when asked (below
// version 3, which has no alignment field, to 512), each item padded, then
// the tail record.
qint64 rebuiltSize(const zr_fw &fw, qint64 headCount)
{
    const qint64 tableEnd = HeaderSize + headCount * FileHeadSize;
    const qint64 alignment = fw.version() >= FirstVersionWithAlignment ? fw.alignment() : LegacyAlignment;
    qint64 size = alignment == 0 ? tableEnd : (tableEnd + alignment - 1) / alignment * alignment;
    for (const ZR_PACKAGE_FILE_ITEM &item : fw.fileItems())
        size += paddedSize(item.data.size());
    for (const ZR_PACKAGE_EXT_ITEM &ext : fw.extendedItems())
        size += paddedSize(ext.data.size());
    return size + TailSize;
}

void checkSameItems(const zr_fw &first, const zr_fw &second)
{
    const QList<ZR_PACKAGE_FILE_ITEM> &before = first.fileItems();
    const QList<ZR_PACKAGE_FILE_ITEM> &after = second.fileItems();
    FUZZ_CHECK(before.size() == after.size());
    for (int i = 0; i < before.size(); ++i) {
        const ZR_PACKAGE_FILE_ITEM &a = before.at(i);
        const ZR_PACKAGE_FILE_ITEM &b = after.at(i);
        FUZZ_CHECK(a.type == b.type);
        // Items read from an image keep their stored text bytes when rewritten.
        FUZZ_CHECK(a.name == b.name);
        FUZZ_CHECK(a.data == b.data);
        // The writer never lets a type-1 run reach past the stored bytes.
        const quint32 attribute = a.type == TypePartialRun ? qMin(a.attribute, paddedSize(a.data.size())) : 0;
        FUZZ_CHECK(attribute == b.attribute);
        FUZZ_CHECK(a.reserveAddress == b.reserveAddress);
        FUZZ_CHECK(a.reserveSize == b.reserveSize);
        FUZZ_CHECK(a.reserveName == b.reserveName);
    }

    const QList<ZR_PACKAGE_EXT_ITEM> &extBefore = first.extendedItems();
    const QList<ZR_PACKAGE_EXT_ITEM> &extAfter = second.extendedItems();
    FUZZ_CHECK(extBefore.size() == extAfter.size());
    for (int i = 0; i < extBefore.size(); ++i) {
        const ZR_PACKAGE_EXT_ITEM &a = extBefore.at(i);
        const ZR_PACKAGE_EXT_ITEM &b = extAfter.at(i);
        FUZZ_CHECK(a.type == b.type);
        FUZZ_CHECK(a.name == b.name);
        FUZZ_CHECK(a.data == b.data);
        FUZZ_CHECK(a.parameter1 == b.parameter1 && a.parameter2 == b.parameter2);
        FUZZ_CHECK(a.parameter3 == b.parameter3 && a.parameter4 == b.parameter4);
        FUZZ_CHECK(a.text == b.text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Raw data, not a copy: the fuzzer's buffer is exactly the input, so
    // ASan sees a read one byte past the end.
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));

    zr_fw first;
    const int result = first.unpackage(input);
    FUZZ_CHECK(result == 0 || result == -1 || result == -50);
    if (result != 0)
        return 0;

    // package() keeps the model; only the image is replaced. It refuses a
    // model only for the reasons the writer documents: more heads or bytes
    // than the format holds, or (alignment 0 packs the table tight) fewer
    // bytes than a valid image has.
    const qint64 headCount = qint64(first.fileItems().size()) + first.extendedItems().size() + 1;
    const qint64 expectedSize = rebuiltSize(first, headCount);
    const int packed = first.package();
    if (headCount > MaxHeadCount || expectedSize > FormatMaxImageSize) {
        FUZZ_CHECK(packed == -1);
        FUZZ_CHECK(first.errorText().startsWith(QLatin1String("ERROR: Package too large: ")));
        return 0;
    }
    if (expectedSize < MinimumImageSize) {
        FUZZ_CHECK(packed == -1);
        FUZZ_CHECK(first.errorText().startsWith(QLatin1String("ERROR: Package too small: ")));
        return 0;
    }
    FUZZ_CHECK(packed == 0);
    const QByteArray rebuilt = first.image();
    FUZZ_CHECK(rebuilt.size() == expectedSize);

    zr_fw second;
    FUZZ_CHECK(second.unpackage(rebuilt) == 0);
    FUZZ_CHECK(second.packageKey() == first.packageKey());
    FUZZ_CHECK(second.magic() == first.magic());
    FUZZ_CHECK(second.version() == first.version());
    FUZZ_CHECK(second.alignment() == first.alignment());
    FUZZ_CHECK(second.chipName() == fieldText(first.chipName(), HeaderChipNameSize));
    checkSameItems(first, second);
    return 0;
}
