// Container parser: any bytes give 0, -1 or -50; the two extraction
// operations agree with the parse, and an invalid container passes through
// as an ordinary file.

#include "fuzz_check.h"
#include "zr_fv.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));

    zr_fv container;
    const int result = container.parse(input);
    FUZZ_CHECK(result == 0 || result == -1 || result == -50);

    const QByteArray version = zr_fv::extractVersionData(input);
    const QByteArray payload = zr_fv::extractFileData(input);
    if (result == 0) {
        FUZZ_CHECK(version == container.versionData());
        FUZZ_CHECK(payload == container.fileData());
        FUZZ_CHECK(container.versionData().isEmpty() || container.versionData().size() >= 16);
        FUZZ_CHECK(container.fileData().size() <= input.size());
    } else {
        FUZZ_CHECK(version.isEmpty());
        FUZZ_CHECK(payload == input);
        FUZZ_CHECK(container.versionData().isEmpty() && container.fileData().isEmpty());
        FUZZ_CHECK(container.namedBlocks().isEmpty() && !container.hasValue32());
    }

    // A second parse on the same object starts afresh.
    FUZZ_CHECK(container.parse(input) == result);
    return 0;
}
