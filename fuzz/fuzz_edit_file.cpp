// Edit files of "zr_fwview edit": any bytes, as the edit file over a small
// image, give 0 or a refusal with a code and a text, never a fault. An edit
// file that is accepted leaves a model that the writer rebuilds (or refuses
// for its size, with the reason) into an image the reader accepts again,
// with the same items.

#include "fuzz_check.h"
#include "fuzz_fixture.h"
#include "zr_fv_writer.h"
#include "zr_fw.h"
#include "zr_image_edit.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

struct Fixture
{
    QString image;
    QString editFile;

    Fixture()
    {
        using fuzz_fixture::path;
        using fuzz_fixture::pattern;
        using fuzz_fixture::writeFile;
        // The files the seeds name, a container whose payload and version
        // are added apart, and an empty file (an addition refuses it).
        writeFile(path(QStringLiteral("a.bin")), pattern('a', 100));
        writeFile(path(QStringLiteral("b.bin")), pattern('b', 40));
        writeFile(path(QStringLiteral("empty.bin")), QByteArray());
        ZR_FV_WRITE_ENTRY version;
        version.type = ZR_FV_ENTRY::TypeVersionInfo;
        version.data = zr_fv_writer::versionInfo(86400, QByteArrayLiteral("1.2.3"));
        ZR_FV_WRITE_ENTRY payload;
        payload.data = pattern('c', 72);
        const QByteArray container = zr_fv_writer::build({version, payload});
        FUZZ_CHECK(!container.isEmpty());
        writeFile(path(QStringLiteral("c.fv")), container);
        image = path(QStringLiteral("base.fw"));
        writeFile(image, fuzz_fixture::baseImage());
        editFile = path(QStringLiteral("edits.json"));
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
    // The tool's codes, or a Qt file error where a named file cannot be read.
    return code == -1 || code == -4 || code == -19 || code == -20 || code == -23 || code == -32 || code == -50
           || code > 0;
}

void checkSameItems(const zr_fw &model, const zr_fw &reread)
{
    const QList<ZR_PACKAGE_FILE_ITEM> &before = model.fileItems();
    const QList<ZR_PACKAGE_FILE_ITEM> &after = reread.fileItems();
    FUZZ_CHECK(before.size() == after.size());
    for (int i = 0; i < before.size(); ++i) {
        FUZZ_CHECK(before.at(i).type == after.at(i).type);
        FUZZ_CHECK(before.at(i).name == after.at(i).name);
        FUZZ_CHECK(before.at(i).data == after.at(i).data);
        FUZZ_CHECK(before.at(i).reserveAddress == after.at(i).reserveAddress);
        FUZZ_CHECK(before.at(i).reserveSize == after.at(i).reserveSize);
        FUZZ_CHECK(before.at(i).reserveName == after.at(i).reserveName);
    }
    const QList<ZR_PACKAGE_EXT_ITEM> &extBefore = model.extendedItems();
    const QList<ZR_PACKAGE_EXT_ITEM> &extAfter = reread.extendedItems();
    FUZZ_CHECK(extBefore.size() == extAfter.size());
    for (int i = 0; i < extBefore.size(); ++i) {
        FUZZ_CHECK(extBefore.at(i).type == extAfter.at(i).type);
        FUZZ_CHECK(extBefore.at(i).name == extAfter.at(i).name);
        FUZZ_CHECK(extBefore.at(i).data == extAfter.at(i).data);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fixture &f = fixture();
    fuzz_fixture::writeFile(f.editFile, QByteArray(reinterpret_cast<const char *>(data), int(size)));

    // As the command reads it: the file opened, data CRCs checked as the
    // bytes are taken.
    zr_fw fw;
    FUZZ_CHECK(fw.openImage(f.image) == 0);
    zr_image_edit edit(fw);
    const int result = edit.applyEditFile(f.editFile);
    if (result != 0) {
        FUZZ_CHECK(documentedCode(result));
        FUZZ_CHECK(edit.errorCode() == result);
        FUZZ_CHECK(edit.errorText().startsWith(QLatin1String("ERROR: ")));
        return 0;
    }

    const int packed = fw.package();
    if (packed != 0) {
        FUZZ_CHECK(fuzz_fixture::refusedForSize(fw, packed));
        return 0;
    }
    const QByteArray rebuilt = fw.image();
    FUZZ_CHECK(!rebuilt.isEmpty());
    zr_fw reread;
    FUZZ_CHECK(reread.unpackage(rebuilt) == 0);
    FUZZ_CHECK(reread.packageKey() == fw.packageKey());
    checkSameItems(fw, reread);
    return 0;
}
