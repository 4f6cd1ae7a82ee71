// Makes the input of the whole-process benchmark (run_process_bench.sh): an
// FW image of about the requested size holding several dozen items of every
// storage kind the writer knows, and a file of pseudo-random bytes to add.
//
//   zr_bench_make_image <image out> <add-file out> [image MiB] [add-file MiB] [items]
//   (sizes in MiB, or in KiB with a trailing K: 100K)
//
// The image is built with the project's own writer, so the tool reads what
// it would meet in a release pipeline: items scrambled by offset (type 0),
// scrambled whole (0x20 and ordinary types), stored plain through the
// no-scramble map, one type-1 item with a leading scrambled run, one
// reserved area and one extended item (type 60).

#include "zr_fw.h"
#include "zr_package_item.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QString>
#include <QTextStream>

#include <cstdint>
#include <cstring>

namespace {

// Deterministic filler so every run measures the same bytes; xorshift is
// far faster than the memory it fills.
QByteArray randomBytes(qint64 size, std::uint64_t seed)
{
    QByteArray data(int(size), Qt::Uninitialized);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    char *out = data.data();
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(out + i, &state, 8);
    }
    for (; i < size; ++i)
        out[i] = char(state >> (8 * (i & 7)));
    return data;
}

int usage(QTextStream &err)
{
    err << "usage: zr_bench_make_image <image out> <add-file out> [image MiB=256] [add-file MiB=16] [items=48]\n"
           "  image up to 1500 MiB, add-file up to 3584 MiB\n"
           "  sizes in MiB, or in KiB with a trailing K (100K)\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return usage(err);

    const QString imagePath = args.at(1);
    const QString addPath = args.at(2);
    bool ok = true;
    // Sizes in MiB, or in KiB with a trailing K.
    auto bytesOf = [&ok](QString text) {
        const bool inKiB = text.endsWith(QLatin1Char('K'));
        if (inKiB)
            text.chop(1);
        bool parsed = false;
        const qint64 value = text.toLongLong(&parsed) * (inKiB ? 1024 : 1024 * 1024);
        ok = ok && parsed;
        return value;
    };
    const qint64 imageBytes = bytesOf(args.size() > 3 ? args.at(3) : QStringLiteral("256"));
    const qint64 addBytes = bytesOf(args.size() > 4 ? args.at(4) : QStringLiteral("16"));
    const int itemCount = ok && args.size() > 5 ? args.at(5).toInt(&ok) : 48;
    if (!ok || imageBytes < 96 * 1024 || imageBytes > qint64(1500) * 1024 * 1024 || addBytes < 1
        || addBytes > qint64(3584) * 1024 * 1024 || itemCount < 8 || itemCount > 1000)
        return usage(err);

    zr_fw fw;
    fw.setChipName(QStringLiteral("BENCH-CHIP-A7"));
    fw.setPackageKey(0x5A3C);

    // Sizes vary around the mean and are mostly not multiples of 32, so the
    // padding paths run too; the heads and padding stay below 64 KiB.
    const qint64 budget = imageBytes - 64 * 1024;
    const qint64 mean = budget / itemCount;
    qint64 used = 0;
    QList<ZR_PACKAGE_EXT_ITEM> extended;
    for (int i = 0; i < itemCount; ++i) {
        qint64 size = mean / 2 + (mean * ((i * 37) % 100)) / 100 + (i * 7) % 31;
        if (i == itemCount - 1 || used + size > budget)
            size = qMax<qint64>(0, budget - used);
        used += size;
        const QByteArray data = randomBytes(size, std::uint64_t(i) + 1);
        const QString name = QStringLiteral("item_%1.bin").arg(i, 3, 10, QLatin1Char('0'));

        switch (i % 8) {
        case 0: // scrambled in blocks keyed by the file offset
            fw.addFileItem(0, name, data, 0);
            break;
        case 1: // scrambled whole, chip rule
            fw.addFileItem(0x20, name, data, 0);
            break;
        case 2: // stored plain through the no-scramble map
        case 5:
            fw.addFileItem(100 + i % 100, name, data, 0);
            fw.setFileItemNoEnc(100 + i % 100, name, true);
            break;
        case 3:
            if (i == 3) { // one leading scrambled run
                fw.addFileItem(1, name, data, quint32(qMin<qint64>(size, 64 * 1024)));
                break;
            }
            fw.addFileItem(150 + i % 100, name, data, 0);
            break;
        case 4:
            if (i == 4) { // one extended item, always plain
                ZR_PACKAGE_EXT_ITEM ext;
                ext.type = 60;
                ext.name = name;
                ext.data = data;
                ext.parameter1 = 0x08000000;
                ext.parameter2 = quint32(size);
                ext.parameter3 = 3;
                ext.parameter4 = 4;
                ext.text = QStringLiteral("ext-bench");
                extended.append(ext);
                break;
            }
            fw.addFileItem(56, QStringLiteral("v_") + name.left(14), data, 0);
            break;
        case 6:
            if (i == 6) { // one reserved flash area
                fw.addReserveFileItem(name, data, QStringLiteral("rsv"), 0x00400000, 0x00100000);
                break;
            }
            fw.addFileItem(200 + i % 50, name, data, 0);
            break;
        default: // ordinary type, scrambled whole
            fw.addFileItem(120 + i % 100, name, data, 0);
            break;
        }
    }
    fw.setExtendedItems(extended);

    if (fw.package() != 0) {
        err << "package failed: " << fw.errorText() << "\n";
        return 1;
    }
    if (fw.outputFwFile(imagePath) != 0) {
        err << "writing " << imagePath << " failed: " << fw.errorText() << "\n";
        return 1;
    }

    // Written in pieces, so a file of several GiB (past what one byte
    // array holds) costs no more memory than one piece.
    constexpr qint64 Piece = 64 * 1024 * 1024;
    QFile add(addPath);
    bool written = add.open(QIODevice::WriteOnly);
    for (qint64 at = 0; written && at < addBytes; at += Piece) {
        const QByteArray piece = randomBytes(qMin(Piece, addBytes - at), 0xADD + std::uint64_t(at / Piece));
        written = add.write(piece) == piece.size();
    }
    if (!written || !add.flush()) {
        err << "writing " << addPath << " failed: " << add.errorString() << "\n";
        return 1;
    }
    return 0;
}
