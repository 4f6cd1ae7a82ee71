// zr_make_fuzz_corpus <directory>: writes the fuzz targets' seed inputs,
// made with the project's own writer, into <directory>/<target>/.
// The committed corpus under fuzz/corpus/ was made with it.

#include "hardening_fixtures.h"
#include "zr_key.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

using namespace hardening_fixtures;

namespace {

bool writeSeed(const QDir &root, const QString &target, const QString &name, const QByteArray &bytes)
{
    if (!root.mkpath(target))
        return false;
    QFile file(root.filePath(target + QLatin1Char('/') + name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray imageWith(const fw_test_image::Options &options, const std::function<void(zr_fw &)> &addItems)
{
    zr_fw fw;
    fw_test_image::applyOptions(fw, options);
    addItems(fw);
    fw.package();
    return fw.image();
}

// Older writers padded the magic with 0xFF; the tail head's CRC follows.
QByteArray withFfPaddedMagic(QByteArray image)
{
    using namespace zr_fw_layout;
    const int tail = image.size() - TailSize;
    for (int i = 4; i < TailMagicSize; ++i)
        image[tail + TailMagicOffset + i] = char(0xFF);
    const int tailHead = fw_test_image::findHead(image, ImageKey, TypeTail);
    const quint16 crc = zr_crypto::crc16(image.constData() + tail, TailSize);
    return fw_test_image::editHead(image, ImageKey, tailHead,
                                   [crc](QByteArray &head) { writeLE<quint16>(head, HeadDataCrcOffset, crc); });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    bool ok = true;

    // FW reader.
    fw_test_image::Options options;
    options.key = ImageKey;
    ok &= writeSeed(root, "fuzz_fw_reader", "small.fw", smallImage());
    ok &= writeSeed(root, "fuzz_fw_reader", "mixed.fw", fw_test_image::buildMixedImage(options));
    fw_test_image::Options v2 = options;
    v2.version = 2;
    ok &= writeSeed(root, "fuzz_fw_reader", "version2.fw", imageWith(v2, [](zr_fw &fw) {
                        fw.addFileItem(0, QStringLiteral("boot.bin"), fw_test_image::pattern(40, 5), 0);
                        fw.addFileItem(200, QStringLiteral("data.bin"), fw_test_image::pattern(33, 6), 0);
                    }));
    fw_test_image::Options unaligned = options;
    unaligned.version = 3;
    unaligned.alignment = 0;
    ok &= writeSeed(root, "fuzz_fw_reader", "align0.fw", imageWith(unaligned, [](zr_fw &fw) {
                        fw.addFileItem(0x21, QStringLiteral("whole.bin"), fw_test_image::pattern(300, 7), 0);
                        fw.addFileItem(68, QStringLiteral("cal"), fw_test_image::pattern(64, 8), 0);
                    }));
    fw_test_image::Options plainChip = options;
    plainChip.chipName = QStringLiteral("rv350p");
    plainChip.magic = QStringLiteral("ZRFW");
    ok &= writeSeed(root, "fuzz_fw_reader", "plainchip_ff_magic.fw",
                    withFfPaddedMagic(imageWith(plainChip, [](zr_fw &fw) {
                        fw.addFileItem(0, QStringLiteral("boot.bin"), fw_test_image::pattern(64, 9), 0);
                        fw.addFileItem(0x20, QStringLiteral("w.bin"), fw_test_image::pattern(10, 10), 0);
                    })));

    // Container parser.
    ok &= writeSeed(root, "fuzz_container", "version_payload_value.fv", smallContainer());
    ok &= writeSeed(root, "fuzz_container", "payload_only.fv",
                    buildContainer({{ZR_FV_ENTRY::TypePayload, containerPayload(), QByteArray()}}, 4));
    ok &= writeSeed(root, "fuzz_container", "named_zero_magic.fv",
                    editContainerHeader(buildContainer({{ZR_FV_ENTRY::TypeNamedBlock, "block", "cfg.ini"},
                                                        {ZR_FV_ENTRY::TypeVersionInfo, versionInfo(ValidBuildTime + 1),
                                                         QByteArray()},
                                                        {9, "unknown type", QByteArray()}},
                                                       0),
                                        [](QByteArray &header) { header.replace(0, 4, QByteArray(4, '\0')); }));

    // Argument parser: command lines, one argument per line.
    ok &= writeSeed(root, "fuzz_argsparse", "add.txt",
                    "zr_infuse\n-fw\nin.fw\n-out\nout.fw\n-add\nfile.bin\n-type\n0x80\n-name\napp\n-noenc\n");
    ok &= writeSeed(root, "fuzz_argsparse", "reserve.txt",
                    "zr_infuse\n-fw\na\n-out\nb\n-add\nc\n-type\n50\n-reserve_addr\n1000\n-reserve_size4K\n"
                    "-reserve_name\n nv \n-overwrite\n");
    ok &= writeSeed(root, "fuzz_argsparse", "odd.txt",
                    "x\nstray\n-fw\n\n-fw\n  -5 \n-type\n4M\nK1\n-list\na\nb\n--fw\n-out\n-unknown\n");

    // Key decoding: encoded keys, and data of the wrong length.
    ok &= writeSeed(root, "fuzz_key", "key_1234.bin", zr_key::keyToByteArrayData(0x1234, 0x2E71));
    ok &= writeSeed(root, "fuzz_key", "key_ffff.bin", zr_key::keyToByteArrayData(0xFFFF, 1));
    ok &= writeSeed(root, "fuzz_key", "zero.bin", QByteArray(32, '\0'));
    ok &= writeSeed(root, "fuzz_key", "short.bin", QByteArray(31, '\x55'));

    if (!ok) {
        std::fprintf(stderr, "could not write the corpus under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
