// Manifests of "zr_fwview pack": any bytes, as manifest.json of a folder of
// item files, give 0 or a refusal with a code and a text, never a fault.
// What is accepted only ever holds the bytes of files inside the folder,
// rebuilds (or is refused for its size, with the reason) into an image the
// reader accepts with the manifest's header and items, and unpacking that
// image and packing the folder again gives it back byte for byte.

#include "fuzz_check.h"
#include "fuzz_fixture.h"
#include "zr_fw.h"
#include "zr_image_folder.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <cstddef>
#include <cstdint>

namespace {

struct Fixture
{
    QString folder;
    QString manifest;
    QString unpacked;
    // Everything a file inside the folder holds; the manifest is the input.
    QSet<QByteArray> insideBytes;

    Fixture()
    {
        using fuzz_fixture::path;
        using fuzz_fixture::writeFile;
        // The folder of the base image as "unpack" writes it, so the seeds'
        // manifests name its files.
        folder = path(QStringLiteral("pack"));
        zr_fw fw;
        FUZZ_CHECK(fw.unpackage(fuzz_fixture::baseImage()) == 0);
        zr_image_folder unpacker;
        FUZZ_CHECK(unpacker.unpack(fw, folder, QString()) == 0);
        manifest = QDir(folder).filePath(QLatin1String(zr_image_folder::ManifestName));
        unpacked = path(QStringLiteral("unpacked"));

        // Beside it: a file outside the folder, and within it ways out and
        // things that are no regular file, which packing must refuse.
        writeFile(path(QStringLiteral("outside.bin")), QByteArrayLiteral("outside the folder"));
        const QDir dir(folder);
        FUZZ_CHECK(dir.mkpath(QStringLiteral("sub")));
        writeFile(dir.filePath(QStringLiteral("sub/d.bin")), fuzz_fixture::pattern('d', 33));
#ifdef Q_OS_UNIX
        FUZZ_CHECK(QFile::link(QStringLiteral("../outside.bin"), dir.filePath(QStringLiteral("out.lnk"))));
        FUZZ_CHECK(QFile::link(QStringLiteral(".."), dir.filePath(QStringLiteral("up.lnk"))));
        FUZZ_CHECK(QFile::link(QStringLiteral("sub/d.bin"), dir.filePath(QStringLiteral("in.lnk"))));
        FUZZ_CHECK(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
#endif

        QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file == manifest || !QFileInfo(file).isFile())
                continue;
            QFile in(file);
            FUZZ_CHECK(in.open(QIODevice::ReadOnly));
            insideBytes.insert(in.readAll());
        }
        fuzz_fixture::emptyStandardInput();
    }
};

const Fixture &fixture()
{
    static const Fixture instance;
    return instance;
}

bool documentedCode(int code)
{
    return code == -1 || code == -32 || code == -50 || code > 0;
}

void checkItemsFromFolder(const zr_fw &fw, const Fixture &f, const QByteArray &input)
{
    auto inside = [&](const QByteArray &bytes) { return bytes == input || f.insideBytes.contains(bytes); };
    for (const ZR_PACKAGE_FILE_ITEM &item : fw.fileItems())
        FUZZ_CHECK(inside(item.data));
    for (const ZR_PACKAGE_EXT_ITEM &ext : fw.extendedItems())
        FUZZ_CHECK(inside(ext.data));
}

void checkSameModel(const zr_fw &model, const zr_fw &reread)
{
    FUZZ_CHECK(reread.packageKey() == model.packageKey());
    FUZZ_CHECK(reread.magic() == model.magic());
    FUZZ_CHECK(reread.chipName() == model.chipName());
    FUZZ_CHECK(reread.version() == model.version());
    const QList<ZR_PACKAGE_FILE_ITEM> &before = model.fileItems();
    const QList<ZR_PACKAGE_FILE_ITEM> &after = reread.fileItems();
    FUZZ_CHECK(before.size() == after.size());
    for (int i = 0; i < before.size(); ++i) {
        FUZZ_CHECK(before.at(i).type == after.at(i).type);
        FUZZ_CHECK(before.at(i).name == after.at(i).name);
        FUZZ_CHECK(before.at(i).data == after.at(i).data);
    }
    const QList<ZR_PACKAGE_EXT_ITEM> &extBefore = model.extendedItems();
    const QList<ZR_PACKAGE_EXT_ITEM> &extAfter = reread.extendedItems();
    FUZZ_CHECK(extBefore.size() == extAfter.size());
    for (int i = 0; i < extBefore.size(); ++i) {
        FUZZ_CHECK(extBefore.at(i).type == extAfter.at(i).type);
        FUZZ_CHECK(extBefore.at(i).name == extAfter.at(i).name);
        FUZZ_CHECK(extBefore.at(i).data == extAfter.at(i).data);
        FUZZ_CHECK(extBefore.at(i).parameter1 == extAfter.at(i).parameter1);
        FUZZ_CHECK(extBefore.at(i).parameter4 == extAfter.at(i).parameter4);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fixture &f = fixture();
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    fuzz_fixture::writeFile(f.manifest, input);

    zr_fw fw;
    zr_image_folder packer;
    const int result = packer.pack(f.folder, fw);
    if (result != 0) {
        FUZZ_CHECK(documentedCode(result));
        FUZZ_CHECK(packer.errorCode() == result);
        FUZZ_CHECK(packer.errorText().startsWith(QLatin1String("ERROR: ")));
        return 0;
    }
    FUZZ_CHECK(packer.itemCount() == fw.fileItemCount() + fw.extendedItemCount());
    checkItemsFromFolder(fw, f, input);

    const int packed = fw.package();
    if (packed != 0) {
        FUZZ_CHECK(fuzz_fixture::refusedForSize(fw, packed));
        return 0;
    }
    const QByteArray image = fw.image();
    FUZZ_CHECK(!image.isEmpty());
    zr_fw reread;
    FUZZ_CHECK(reread.unpackage(image) == 0);
    checkSameModel(fw, reread);

    // The folder of an image the writer made packs into that very image.
    FUZZ_CHECK(!QFileInfo::exists(f.unpacked));
    zr_image_folder unpacker;
    FUZZ_CHECK(unpacker.unpack(reread, f.unpacked, QString()) == 0);
    {
        // The packed model reads its item files while the image is built
        // and keeps them open until it goes, which Windows will not
        // remove: the folder goes after it.
        zr_fw again;
        zr_image_folder repacker;
        FUZZ_CHECK(repacker.pack(f.unpacked, again) == 0);
        FUZZ_CHECK(again.package() == 0);
        FUZZ_CHECK(again.image() == image);
    }
    FUZZ_CHECK(QDir(f.unpacked).removeRecursively());
    return 0;
}
