// Makes the input of the edit benchmark (run_edit_bench.sh): a small FW
// image, <count> small files to add and an edit file that adds each of
// them as an item of its own.
//
//   zr_bench_make_edits <folder> <count> [items in the image=32]
//
// writes <folder>/image.fw, <folder>/f00000.bin ... and <folder>/edits.json,
// whose edits are {"op":"add","file":"fNNNNN.bin","type":200,"name":"nNNNNN"}.
// The image is built with the project's own writer; its items keep the
// added names free.

#include "zr_fw.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTextStream>

namespace {

// Deterministic filler, so every run adds the same bytes.
QByteArray filler(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    quint32 state = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

bool writeFile(const QString &qsPath, const QByteArray &qbaData, QTextStream &err)
{
    QFile file(qsPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(qbaData) != qbaData.size()) {
        err << "cannot write " << qsPath << ": " << file.errorString() << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    bool countOk = false;
    bool itemsOk = true;
    const int count = args.size() > 2 ? args.at(2).toInt(&countOk) : 0;
    const int items = args.size() > 3 ? args.at(3).toInt(&itemsOk) : 32;
    // The image's items, the added ones and the tail share 65535 file heads.
    if (args.size() < 3 || !countOk || !itemsOk || count < 1 || items < 1 || qint64(count) + items + 1 > 0xFFFF
        || count > 99999) {
        err << "usage: zr_bench_make_edits <folder> <count> [items in the image=32]\n"
               "  count + items must stay below 65535 file heads; count at most 99999\n";
        return 2;
    }
    const QDir folder(args.at(1));
    if (!folder.mkpath(QStringLiteral("."))) {
        err << "cannot create " << args.at(1) << "\n";
        return 1;
    }

    zr_fw fw;
    fw.setPackageKey(0x4B1D);
    fw.setChipName(QStringLiteral("BENCHCHIP"));
    for (int i = 0; i < items; ++i) {
        const QString name = QStringLiteral("item%1.bin").arg(i, 4, 10, QLatin1Char('0'));
        fw.addFileItem(100 + i % 100, name, filler(256 + 32 * (i % 16), quint32(i)), 0);
        if (i % 3 == 0)
            fw.setFileItemNoEnc(100 + i % 100, name, true);
    }
    if (fw.package() != 0 || fw.outputFwFile(folder.filePath(QStringLiteral("image.fw"))) != 0) {
        err << "cannot write the image: " << fw.errorText() << "\n";
        return 1;
    }

    QByteArray edits = "{\"schemaVersion\": 1, \"edits\": [\n";
    for (int i = 0; i < count; ++i) {
        const QString number = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
        const QString file = QStringLiteral("f%1.bin").arg(number);
        if (!writeFile(folder.filePath(file), filler(16 + i % 48, quint32(1000 + i)), err))
            return 1;
        edits += QStringLiteral("{\"op\": \"add\", \"file\": \"%1\", \"type\": 200, \"name\": \"n%2\"}%3\n")
                     .arg(file, number, i + 1 < count ? QStringLiteral(",") : QString())
                     .toUtf8();
    }
    edits += "]}\n";
    return writeFile(folder.filePath(QStringLiteral("edits.json")), edits, err) ? 0 : 1;
}
