// Image comparison of "zr_fwview diff": the input is two images (a 4-byte
// little-endian length, then image A, then image B), written to files and
// compared as the command does. Any bytes give exit 0, 1 or 2, never a
// fault; an image compared with itself is the same; A against B and B
// against A find the same differences; the text fits 80 columns and ends
// with its verdict.

#include "fuzz_check.h"
#include "fuzz_fixture.h"
#include "zr_fw.h"
#include "zr_image_diff.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <cstddef>
#include <cstdint>

namespace {

struct Fixture
{
    QString a = fuzz_fixture::path(QStringLiteral("a.fw"));
    QString b = fuzz_fixture::path(QStringLiteral("b.fw"));
};

const Fixture &fixture()
{
    static const Fixture instance;
    return instance;
}

bool readImage(const QString &path, zr_fw &fw)
{
    return fw.openImage(path) == 0 && fw.verifyData() == 0;
}

int count(const ZR_IMAGE_DIFF &diff, ZR_ITEM_DIFF::Status status)
{
    return diff.count(status);
}

// What differs in each item both images hold, apart from its place, by the
// item's key; and how many changed places. Which of those count as moved
// may depend on the direction (of two runs of equal length, either may
// stay), their number does not.
QMap<QByteArray, QStringList> pairChanges(const ZR_IMAGE_DIFF &diff, int &placeChanges)
{
    QMap<QByteArray, QStringList> changes;
    placeChanges = 0;
    for (const ZR_ITEM_DIFF &item : diff.items) {
        if (!item.inA || !item.inB)
            continue;
        QStringList fields = item.changes;
        placeChanges += fields.removeAll(QStringLiteral("place"));
        changes.insert(QByteArray::number(item.type) + '/' + QByteArray::number(item.occurrence) + '/'
                           + item.nameBytes,
                       fields);
    }
    return changes;
}

// The command's steps and exit status.
int diffExit(const QString &pathA, const QString &pathB, ZR_IMAGE_DIFF &diff)
{
    zr_fw fwA;
    zr_fw fwB;
    if (!readImage(pathA, fwA) || !readImage(pathB, fwB))
        return zr_image_diff::ExitTrouble;
    QString verdict;
    if (zr_image_diff::compare(fwA, pathA, fwB, pathB, diff, verdict) != 0) {
        FUZZ_CHECK(!verdict.isEmpty());
        return zr_image_diff::ExitTrouble;
    }
    // Every item of both images is listed once, each in its own image.
    const int itemsA = fwA.fileItemCount() + fwA.extendedItemCount();
    const int itemsB = fwB.fileItemCount() + fwB.extendedItemCount();
    const int kept = count(diff, ZR_ITEM_DIFF::Status::Same) + count(diff, ZR_ITEM_DIFF::Status::Changed)
                     + count(diff, ZR_ITEM_DIFF::Status::Moved);
    FUZZ_CHECK(kept + count(diff, ZR_ITEM_DIFF::Status::Removed) == itemsA);
    FUZZ_CHECK(kept + count(diff, ZR_ITEM_DIFF::Status::Added) == itemsB);
    FUZZ_CHECK(diff.a.itemCount == itemsA && diff.b.itemCount == itemsB);

    const QStringList lines = zr_image_diff::text(diff).split(QLatin1Char('\n'));
    FUZZ_CHECK(lines.size() >= 4 && lines.last().isEmpty());
    // The "A:" and "B:" lines carry the paths as given; the rest fits.
    for (int i = 2; i < lines.size(); ++i)
        FUZZ_CHECK(lines.at(i).size() <= 80);
    const QString summary = lines.at(lines.size() - 2);
    FUZZ_CHECK(summary.startsWith(diff.same() ? QLatin1String("Same: ") : QLatin1String("Different: ")));
    FUZZ_CHECK(zr_image_diff::json(diff).value(QStringLiteral("same")).toBool() == diff.same());
    return diff.same() ? zr_image_diff::ExitSame : zr_image_diff::ExitDifferent;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const Fixture &f = fixture();
    const quint32 lengthA = qFromLittleEndian<quint32>(data);
    const int rest = int(size - 4);
    const int sizeA = int(qMin<quint32>(lengthA, quint32(rest)));
    const char *bytes = reinterpret_cast<const char *>(data + 4);
    fuzz_fixture::writeFile(f.a, QByteArray(bytes, sizeA));
    fuzz_fixture::writeFile(f.b, QByteArray(bytes + sizeA, rest - sizeA));

    ZR_IMAGE_DIFF forward;
    const int exitAB = diffExit(f.a, f.b, forward);
    FUZZ_CHECK(exitAB == 0 || exitAB == 1 || exitAB == 2);

    for (const QString &path : {f.a, f.b}) {
        zr_fw fw;
        if (!readImage(path, fw))
            continue;
        ZR_IMAGE_DIFF self;
        FUZZ_CHECK(diffExit(path, path, self) == zr_image_diff::ExitSame);
        FUZZ_CHECK(self.header.isEmpty());
        for (const ZR_ITEM_DIFF &item : qAsConst(self.items))
            FUZZ_CHECK(item.status == ZR_ITEM_DIFF::Status::Same && item.changes.isEmpty());
    }
    if (exitAB == zr_image_diff::ExitTrouble)
        return 0;

    ZR_IMAGE_DIFF backward;
    FUZZ_CHECK(diffExit(f.b, f.a, backward) == exitAB);
    FUZZ_CHECK(backward.header.size() == forward.header.size());
    FUZZ_CHECK(count(backward, ZR_ITEM_DIFF::Status::Added) == count(forward, ZR_ITEM_DIFF::Status::Removed));
    FUZZ_CHECK(count(backward, ZR_ITEM_DIFF::Status::Removed) == count(forward, ZR_ITEM_DIFF::Status::Added));
    int placesForward = 0;
    int placesBackward = 0;
    FUZZ_CHECK(pairChanges(forward, placesForward) == pairChanges(backward, placesBackward));
    FUZZ_CHECK(placesForward == placesBackward);
    return 0;
}
