// zr_make_example: writes an example FW image and a file to add to it.
//
//   zr_make_example <directory>      writes example.fw and app_update.bin
//
// "zr_fwview list" shows what they hold.
//
// The image is written with the package writer itself, so it holds every
// kind of item the format treats differently; the file to add comes in a
// version-tagged container, so adding it also yields a version item.
#include "zr_fv_writer.h"
#include "zr_fw.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Firmware-like filler: deterministic, so every run writes the same files.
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

QByteArray configText()
{
    return QByteArrayLiteral("[uart]\nbaud=115200\n[flash]\nwait_states=2\n");
}

int makeExample(const QString &directory)
{
    if (!QDir().mkpath(directory)) {
        err() << "cannot create directory " << directory << "\n";
        return 1;
    }
    const QDir dir(directory);

    zr_fw fw;
    fw.setPackageKey(0x5A17);
    fw.setChipName(QStringLiteral("ZR7731-EVB"));
    fw.setMagic(QStringLiteral("ZRFW"));
    fw.addFileItem(0, QStringLiteral("boot.bin"), filler(8 * 1024, 1), 0);
    // Only the loader's first 4 KiB are scrambled.
    fw.addFileItem(1, QStringLiteral("loader.bin"), filler(16 * 1024, 2), 4096);
    fw.addFileItem(0x20, QStringLiteral("dsp.bin"), filler(4 * 1024, 3), 0);
    fw.addReserveFileItem(QStringLiteral("nvram"), QByteArray(), QStringLiteral("nv_data"), 0x080F0000u, 0x10000u);
    fw.addFileItem(56, QStringLiteral("v_app.bin"), QByteArrayLiteral("V1.4.0 2024-05-01"), 0);
    fw.setFileItemNoEnc(56, QStringLiteral("v_app.bin"), true);
    fw.addFileItem(100, QStringLiteral("app.bin"), filler(64 * 1024, 4), 0);
    fw.addFileItem(120, QStringLiteral("config.ini"), configText(), 0);
    fw.setFileItemNoEnc(120, QStringLiteral("config.ini"), true);
    ZR_PACKAGE_EXT_ITEM resources;
    resources.type = 60;
    resources.name = QStringLiteral("res.pak");
    resources.data = filler(10 * 1024, 5);
    resources.parameter1 = 0x00200000u;
    resources.text = QStringLiteral("resources");
    fw.setExtendedItems({resources});

    int result = fw.package();
    if (result == 0)
        result = fw.outputFwFile(dir.filePath(QStringLiteral("example.fw")));
    if (result != 0) {
        err() << "cannot write example.fw: " << fw.errorText() << "\n";
        return 1;
    }

    const QDateTime built(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    QFile add(dir.filePath(QStringLiteral("app_update.bin")));
    const QByteArray container =
        zr_fv_writer::build({{ZR_FV_ENTRY::TypeVersionInfo, zr_fv_writer::versionInfo(built, "V1.5.0"), {}},
                             {ZR_FV_ENTRY::TypePayload, filler(48 * 1024, 6), {}}});
    if (!add.open(QIODevice::WriteOnly) || add.write(container) != container.size() || !add.flush()) {
        err() << "cannot write app_update.bin: " << add.errorString() << "\n";
        return 1;
    }
    out() << "wrote " << dir.filePath(QStringLiteral("example.fw")) << " and "
          << dir.filePath(QStringLiteral("app_update.bin")) << "\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    int result = 2;
    if (args.size() == 1 && !args.first().startsWith(QLatin1Char('-')))
        result = makeExample(args.first());
    else
        err() << "usage: " << QFileInfo(QString::fromLocal8Bit(argv[0])).fileName()
              << " <directory>\n";
    out().flush();
    err().flush();
    return result;
}
