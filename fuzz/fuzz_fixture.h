#pragma once

// What the file-based targets share: one private folder per process for the
// files an input names, and a small image of the common item kinds made
// with the project's own writer.

#include "fuzz_check.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fuzz_fixture {

// Made once and removed when the process ends normally; a crash leaves it
// for the artifact's analysis.
inline const QTemporaryDir &folder()
{
    static const QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    return dir;
}

inline QString path(const QString &name)
{
    return folder().filePath(name);
}

// Written over in place and then cut to its length: a file cut to nothing
// and written again is flushed to the disk when it is closed (ext4 does
// that for files replaced in place), which would slow each run down to the
// disk's pace.
inline void writeFile(const QString &filePath, const QByteArray &bytes)
{
    QFile file(filePath);
    FUZZ_CHECK(file.open(QIODevice::ReadWrite));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
    FUZZ_CHECK(file.resize(bytes.size()));
}

// An input that says "-" reads standard input: there it meets an empty
// file, not the fuzzer's terminal or a pipe that never ends.
inline void emptyStandardInput()
{
    const QString empty = path(QStringLiteral("stdin.empty"));
    writeFile(empty, QByteArray());
#ifdef Q_OS_WIN
    const int fd = ::_open(QFile::encodeName(empty).constData(), _O_RDONLY | _O_BINARY);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::_dup2(fd, 0) == 0);
    ::_close(fd);
#else
    const int fd = ::open(QFile::encodeName(empty).constData(), O_RDONLY);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::dup2(fd, STDIN_FILENO) == STDIN_FILENO);
    ::close(fd);
#endif
}

// Bytes that tell where they came from: no two files of a fixture hold the
// same.
inline QByteArray pattern(char tag, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(tag + i * 7);
    return bytes;
}

// An image of every kind the editors treat apart: scrambled and plain
// items, a type-1 run, an offset-keyed item, a reserve record, a version
// item and an extended item; well above the writer's minimum size.
inline QByteArray baseImage()
{
    using namespace zr_fw_layout;
    zr_fw fw;
    fw.setPackageKey(0x4D21);
    fw.setChipName(QStringLiteral("ZR-TEST"));
    FUZZ_CHECK(fw.addFileItem(100, QStringLiteral("app.bin"), pattern('A', 100), 0) == 0);
    FUZZ_CHECK(fw.addFileItem(120, QStringLiteral("config.ini"), QByteArray("mode=1\nlevel=3\n"), 0) == 0);
    fw.setFileItemNoEnc(120, QStringLiteral("config.ini"), true);
    FUZZ_CHECK(fw.addFileItem(TypePartialRun, QStringLiteral("boot.bin"), pattern('B', 96), 64) == 0);
    FUZZ_CHECK(fw.addFileItem(TypeOffsetKeyed, QStringLiteral("keyed.bin"), pattern('K', 64), 0) == 0);
    FUZZ_CHECK(fw.addReserveFileItem(QStringLiteral("nv"), pattern('R', 24), QStringLiteral("nvram"), 0x1000, 0x2000)
               == 0);
    FUZZ_CHECK(fw.addFileItem(TypeVersion, QStringLiteral("v_app.bin"), pattern('V', 40), 0) == 0);
    ZR_PACKAGE_EXT_ITEM ext;
    ext.type = TypeExtended;
    ext.name = QStringLiteral("ext.dat");
    ext.data = pattern('E', 48);
    ext.parameter1 = 1;
    ext.parameter2 = 0x10000;
    ext.parameter3 = 0xFFFFFFFFu;
    ext.parameter4 = 7;
    ext.text = QStringLiteral("note");
    fw.setExtendedItems({ext});
    FUZZ_CHECK(fw.package() == 0);
    const QByteArray image = fw.image();
    FUZZ_CHECK(image.size() >= MinimumImageSize);
    return image;
}

// The writer may refuse to rebuild a model only for the reasons it
// documents, with -1 and the reason: too many heads or bytes for the
// format, or fewer bytes than a valid image has.
inline bool refusedForSize(zr_fw &fw, int result)
{
    return result == zr_fw::ResultInvalid
           && (fw.errorText().startsWith(QLatin1String("ERROR: Package too small: "))
               || fw.errorText().startsWith(QLatin1String("ERROR: Package too large: ")));
}

} // namespace fuzz_fixture
