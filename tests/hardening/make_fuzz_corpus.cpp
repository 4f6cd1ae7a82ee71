// zr_make_fuzz_corpus <directory>: writes the fuzz targets' seed inputs
// into <directory>/<target>/: the tests' small image of every record kind
// and the golden images and containers, all made by the tests' own encoder.
// The committed corpus under fuzz/corpus/ was made with it.

#include "fw_refusals.h"
#include "golden/golden_images.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool writeSeed(const QDir &root, const QString &target, const QString &name, const QByteArray &bytes)
{
    if (!root.mkpath(target))
        return false;
    QFile file(root.filePath(target + QLatin1Char('/') + name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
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

    // FW reader and container parser.
    ok &= writeSeed(root, "fuzz_fw_reader", "small.fw", fw_refusals::image());
    for (const golden::GoldenImage &g : golden::images()) {
        if (g.damageAt < 0)
            ok &= writeSeed(root, "fuzz_fw_reader", QLatin1String(g.file), g.image.build());
    }
    for (const golden::GoldenContainer &g : golden::containers())
        ok &= writeSeed(root, "fuzz_container", QLatin1String(g.file), g.container.build());

    // Argument parser: command lines, one argument per line.
    ok &= writeSeed(root, "fuzz_argsparse", "add.txt",
                    "zr_infuse\n-fw\nin.fw\n-out\nout.fw\n-add\nfile.bin\n-type\n0x80\n-name\napp\n-noenc\n");
    ok &= writeSeed(root, "fuzz_argsparse", "reserve.txt",
                    "zr_infuse\n-fw\na\n-out\nb\n-add\nc\n-type\n50\n-reserve_addr\n1000\n-reserve_size4K\n"
                    "-reserve_name\n nv \n-overwrite\n");
    ok &= writeSeed(root, "fuzz_argsparse", "odd.txt",
                    "x\nstray\n-fw\n\n-fw\n  -5 \n-type\n4M\nK1\n-list\na\nb\n--fw\n-out\n-unknown\n");

    // Key decoding: encoded keys, and data of the wrong length.
    ok &= writeSeed(root, "fuzz_key", "key_1234.bin", fw_reference::encodeKey(0x1234));
    ok &= writeSeed(root, "fuzz_key", "key_ffff.bin", fw_reference::encodeKey(0xFFFF, 1));
    ok &= writeSeed(root, "fuzz_key", "zero.bin", QByteArray(32, '\0'));
    ok &= writeSeed(root, "fuzz_key", "short.bin", QByteArray(31, '\x55'));

    if (!ok) {
        std::fprintf(stderr, "could not write the corpus under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
