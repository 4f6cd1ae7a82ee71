// Writes the golden FW images and containers from their descriptions in
// golden_images.h into DIR (tst_golden_images checks that the committed
// files are still what the descriptions give).
//   make_golden DIR

#include "golden_images.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

QByteArray imageBytes(const golden::GoldenImage &golden)
{
    QByteArray bytes = golden.image.build();
    if (golden.damageAt >= 0)
        bytes[golden.damageAt] = char(bytes.at(golden.damageAt) ^ 0x01);
    return bytes;
}

// The hand-written offsets and key must agree with what the builder laid out.
bool consistent(const golden::GoldenImage &golden, QTextStream &err)
{
    bool ok = true;
    if (golden.image.offsets() != golden.offsets) {
        err << golden.file << ": data offsets differ from the ones written down\n";
        ok = false;
    }
    const QByteArray tail = golden.image.tailRecord();
    if (fw_reference::decodeKey(tail.left(32)) != golden.image.key) {
        err << golden.file << ": the key bytes do not decode to the key\n";
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1) {
        err << "usage: make_golden DIR\n";
        return 2;
    }
    const QDir dir(args.last());

    QList<QPair<QString, QByteArray>> files;
    bool ok = true;
    for (const golden::GoldenImage &golden : golden::images()) {
        ok &= consistent(golden, err);
        files.append({QLatin1String(golden.file), imageBytes(golden)});
    }
    for (const golden::GoldenContainer &golden : golden::containers())
        files.append({QLatin1String(golden.file), golden.container.build()});

    for (const auto &file : files) {
        QFile f(dir.filePath(file.first));
        if (!f.open(QIODevice::WriteOnly) || f.write(file.second) != file.second.size() || !f.flush()) {
            err << file.first << ": cannot write\n";
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
