/*
 * Turns a firmware image into a folder of one data file per table entry plus a JSON manifest, and
 * turns such a folder back into an image. unpack opens a staged output folder, fillFolder streams
 * every entry into it and writes the manifest last, and the folder is committed only when all of
 * that succeeded. pack works in the other direction: it checks the manifest, loads every data file
 * into a list, sorts the list and only then changes the image object. Both entry points reset the
 * shared item count and failure reason before they start.
 */
#include "zr_image_folder.h"

#include "zr_fw_head_table.h"
#include "zr_fw_sink.h"
#include "zr_output_file.h"
#include "zr_output_folder.h"
#include "zr_view_io.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace zr_fw_layout;

// Both directions use these two texts. readManifest refuses a manifest whose "format" differs, so
// changing either one makes folders that were unpacked before unusable for packing.
const char *const zr_image_folder::ManifestName = "manifest.json";
const char *const zr_image_folder::ManifestFormat = "zr_fwview folder";

namespace {

constexpr int ItemNameBytes = HeadNameSize;

// Reads an unsigned integer member; false with a text when it is missing
// (and required), not a whole number, or out of range.
bool readUnsigned(const QJsonObject &object, const QString &key, double max, bool required, quint64 &value,
                  QString &problem)
{
    // A missing optional member returns true and leaves value alone, so whatever the caller put
    // there before the call is the default.
    const QJsonValue member = object.value(key);
    if (member.isUndefined() && !required)
        return true;
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, so limits as large as
    // 0xFFFFFFFF compare without rounding. With max 65535, both 65536 and 1.5 are refused, the
    // second because floor gives 1.
    const double number = member.toDouble(-1);
    if (!member.isDouble() || number < 0 || number > max || std::floor(number) != number) {
        problem = QStringLiteral("\"%1\" must be a whole number from 0 to %2").arg(key, QString::number(quint64(max)));
        return false;
    }
    value = quint64(number);
    return true;
}

// Reads a text member that must fit a field of fieldBytes UTF-8 bytes.
bool readText(const QJsonObject &object, const QString &key, int fieldBytes, bool required, QString &value,
              QString &problem)
{
    const QJsonValue member = object.value(key);
    if (member.isUndefined() && !required)
        return true;
    if (!member.isString()) {
        problem = QStringLiteral("\"%1\" must be a text").arg(key);
        return false;
    }
    // The limit counts encoded bytes and not characters: "é" takes two. value is already
    // overwritten when the length test fails, so a caller may use it only after a true result.
    value = member.toString();
    if (value.toUtf8().size() > fieldBytes) {
        problem = QStringLiteral("\"%1\" is longer than %2 bytes of UTF-8").arg(key, QString::number(fieldBytes));
        return false;
    }
    return true;
}

// A text field whose stored bytes are no UTF-8 (the image was made with
// another encoding) is also written as hex in "<key>Hex", beside the text as
// shown, so that packing writes those very bytes back.
const char *const RawBytesSuffix = "Hex";

// Tells whether the text alone would lose the stored bytes. A single byte E9 decodes to U+FFFD,
// which encodes as EF BF BD, so the hex form is needed. The middle test drops bytes that no longer
// belong to the text, as after a rename.
bool storedBytesNeeded(const QString &text, const QByteArray &bytes)
{
    return !bytes.isEmpty() && QString::fromUtf8(bytes) == text && text.toUtf8() != bytes;
}

// Reads a text member and, when present, its stored bytes "<key>Hex". The
// bytes count while the text is still the one they show (an edited text
// wins); then the field's limit applies to them rather than to the text.
bool readStoredText(const QJsonObject &object, const QString &key, int fieldBytes, bool required, QString &value,
                    QByteArray &bytes, QString &problem)
{
    const QString hexKey = key + QLatin1String(RawBytesSuffix);
    const QJsonValue hex = object.value(hexKey);
    // Empty bytes tell the caller that the text alone counts, so nothing from an earlier use may
    // stay in them.
    bytes.clear();
    if (!hex.isUndefined()) {
        // fromHex skips characters that are not hex digits instead of failing, so the digits have
        // to be checked first. The pattern needs at least one pair, which makes an empty hex
        // member an error and not a missing one.
        static const QRegularExpression hexDigits(QStringLiteral("^(?:[0-9a-fA-F]{2})+$"));
        const QString digits = hex.toString();
        if (!hex.isString() || !hexDigits.match(digits).hasMatch()) {
            problem = QStringLiteral("\"%1\" must be pairs of hex digits").arg(hexKey);
            return false;
        }
        bytes = QByteArray::fromHex(digits.toLatin1());
        if (bytes.size() > fieldBytes || bytes.contains('\0')) {
            problem = QStringLiteral("\"%1\" must be at most %2 bytes, none of them zero")
                          .arg(hexKey, QString::number(fieldBytes));
            return false;
        }
        // The text's own length is not tested here. A field full of E9 bytes shows as replacement
        // characters of three UTF-8 bytes each, and would be refused as too long although its
        // stored bytes fit.
        const QJsonValue member = object.value(key);
        if (member.isString() && member.toString() == QString::fromUtf8(bytes)) {
            value = member.toString();
            return true;
        }
        // The text was edited after unpacking, so the old bytes are dropped and the new text has
        // to fit the field by itself.
        bytes.clear();
    }
    return readText(object, key, fieldBytes, required, value, problem);
}

// One manifest entry, checked and with its data loaded, kept until all the others have passed too.
// The extended flag says which of item and ext is filled; the other one keeps its defaults.
struct ManifestItem
{
    // Used only for sorting. The number itself is not handed to the image object.
    quint64 order = 0;
    int position = 0; // in the manifest, breaks ties of order
    QString file;
    ZR_PACKAGE_FILE_ITEM item;
    ZR_PACKAGE_EXT_ITEM ext;
    bool extended = false;
    // Set for file items only; pack hands it to setFileItemNoEnc once the item has been added.
    bool plain = false;
};

} // namespace

// Builds the data file's name from the index, the type and a reduced form of the item name: index
// 7, type 2 and "a/b c" give "007_2_a_b_c.bin". The index keeps two items apart when their names
// reduce to the same text.
QString zr_image_folder::dataFileName(int i32Index, quint8 u8Type, const QString &qsName)
{
    QString safe;
    for (const QChar c : qsName) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                          || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                          || c == QLatin1Char('_') || c == QLatin1Char('-');
        // Slashes are replaced as well, so an item name cannot add a folder level to the path.
        safe += keep ? c : QLatin1Char('_');
    }
    if (safe.isEmpty())
        safe = QStringLiteral("unnamed");
    // Three digits is a minimum width: index 1000 is written in full.
    return QStringLiteral("%1_%2_%3.bin")
        .arg(QStringLiteral("%1").arg(i32Index, 3, 10, QLatin1Char('0')), QString::number(u8Type), safe);
}

// Returns the real path of a file named by the manifest, or an empty string when the name is
// refused or nothing exists there. The caller cannot tell these cases apart, and its message names
// both.
QString zr_image_folder::resolveInside(const QString &qsFolder, const QString &qsRelative)
{
    // On Unix isAbsolutePath takes "C:/x" for a relative path, so drive letters and backslashes
    // get tests of their own.
    if (qsRelative.isEmpty() || QDir::isAbsolutePath(qsRelative) || qsRelative.contains(QLatin1Char('\\'))
        || (qsRelative.size() >= 2 && qsRelative.at(1) == QLatin1Char(':')))
        return QString();
    // Cleaning folds inner steps before the test: "a/../b" becomes "b" and is accepted, while
    // "a/../../b" becomes "../b" and is refused.
    const QString cleaned = QDir::cleanPath(qsRelative);
    if (cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")) || cleaned == QLatin1String("."))
        return QString();
    // Links may still lead out: compare where the file really is.
    const QString root = QFileInfo(qsFolder).canonicalFilePath();
    // canonicalFilePath follows links and gives an empty string for a path that does not exist,
    // which is how a missing file is noticed.
    const QString target = QFileInfo(QDir(qsFolder).filePath(cleaned)).canonicalFilePath();
    // The slash is part of the comparison, because without it the root "/x/img" would also match
    // "/x/img2/file".
    if (root.isEmpty() || target.isEmpty() || !target.startsWith(root + QLatin1Char('/')))
        return QString();
    return target;
}

int zr_image_folder::unpack(zr_fw &fw, const QString &qsFolder, const QString &qsRebuildCommand)
{
    // The object can be used again, so results of an earlier call must not show up in this one.
    i32Items = 0;
    qsFailureReason.clear();
    // The folder is made whole or not at all (ZR_OutputFolder): nothing
    // planted in an existing folder (a link with an item file's name) can be
    // written through, and a failure leaves no half folder.
    ZR_OutputFolder output(qsFolder);
    const QString target = output.path();
    if (!output.open()) {
        // Refusals with a cause the user can act on get their own text. None means that opening
        // failed for another reason, which refuseFolder reports below.
        switch (output.refusal()) {
        case ZR_OutputFolder::Refusal::SymbolicLink:
            return setError(-1, QStringLiteral("ERROR: %1 is a symbolic link; unpack writes only into a new or empty "
                                               "folder")
                                    .arg(target));
        case ZR_OutputFolder::Refusal::NotAFolder:
            return setError(-1, QStringLiteral("ERROR: %1 exists and is not a folder").arg(target));
        case ZR_OutputFolder::Refusal::NotEmpty:
            return setError(-1, QStringLiteral("ERROR: %1 is not empty; unpack writes only into a new or empty folder")
                                    .arg(target));
        case ZR_OutputFolder::Refusal::CannotReplace:
            return setError(-1, QStringLiteral("ERROR: %1 is %2, which unpack cannot replace; name a new folder")
                                    .arg(target, output.reason()));
        case ZR_OutputFolder::Refusal::None:
            break;
        }
        return refuseFolder(target, output.reason());
    }
    // The staging path is kept because the messages made while filling contain it, and it is
    // replaced by the target path in them.
    const QString staging = output.stagingPath();
    const int result = fillFolder(fw, output, qsRebuildCommand);
    if (result != 0) {
        output.discard();
        // Name the files where they were meant to be.
        setErrorText(QString(errorText()).replace(staging, target));
        // This text was built from staging paths just like the error text, so it needs the same
        // replacement.
        qsFailureReason.replace(staging, target);
        return result;
    }
    // Until this succeeds the result is not at the target, so a failed commit is reported like a
    // folder that could not be created.
    if (!output.commit())
        return refuseFolder(target, output.reason());
    return 0;
}

// Stores the path and reason as qsFailureReason first and builds the error text from it, so that
// both carry the same wording.
int zr_image_folder::refuseFolder(const QString &qsFolder, const QString &qsReason)
{
    qsFailureReason = QStringLiteral("%1: %2").arg(qsFolder, qsReason);
    return setError(QFileDevice::OpenError, QStringLiteral("ERROR: Cannot create the folder %1").arg(qsFailureReason));
}

// Writes all data files and then the manifest through folder.filePath. The first failure ends the
// walk, and i32Items then holds the number of items saved so far; discarding the folder is left to
// unpack.
int zr_image_folder::fillFolder(zr_fw &fw, const ZR_OutputFolder &folder, const QString &qsRebuildCommand)
{
    // Adds the text under its key and, where the text would not give the stored bytes back, a
    // second member: "name" gets a "nameHex" beside it.
    auto insertText = [](QJsonObject &entry, const QString &key, const QString &text, const QByteArray &bytes) {
        entry.insert(key, text);
        if (storedBytesNeeded(text, bytes))
            entry.insert(key + QLatin1String(RawBytesSuffix), QString::fromLatin1(bytes.toHex()));
    };

    // One walk over the table as read; each item goes straight from the
    // image to its file, checked against its CRC on the way, and none is
    // held in memory.
    const QList<ZR_PACKAGE_FILE_ITEM> &items = fw.itemRecords();
    const QList<ZR_PACKAGE_EXT_ITEM> &extItems = fw.extendedItemRecords();
    QJsonArray jsonItems;
    for (const zr_fw::TableEntry &at : fw.tableOrder()) {
        QJsonObject entry;
        // pack sorts by this number, so editing it in the manifest moves the item among those of
        // its own kind.
        entry.insert(QStringLiteral("order"), at.headIndex);
        // Both branches leave pointers to the chosen record's data here, so that saving is written
        // once for the two item kinds. They point into the image's lists, which must not change
        // during the walk.
        const ZR_STORED_ITEM *stored = nullptr;
        const QByteArray *data = nullptr;
        quint8 type = 0;
        if (at.extended) {
            const ZR_PACKAGE_EXT_ITEM &ext = extItems.at(at.listIndex);
            type = ext.type;
            entry.insert(QStringLiteral("type"), type);
            insertText(entry, QStringLiteral("name"), ext.name, ext.nameBytes);
            // The values go in as doubles because a signed 32-bit integer would turn anything
            // above 0x7FFFFFFF negative, and readUnsigned refuses negative numbers.
            QJsonArray parameters{double(ext.parameter1), double(ext.parameter2), double(ext.parameter3),
                                  double(ext.parameter4)};
            entry.insert(QStringLiteral("parameters"), parameters);
            insertText(entry, QStringLiteral("text"), ext.text, ext.textBytes);
            stored = &ext.stored;
            data = &ext.data;
        } else {
            const ZR_PACKAGE_FILE_ITEM &item = items.at(at.listIndex);
            type = item.type;
            entry.insert(QStringLiteral("type"), type);
            insertText(entry, QStringLiteral("name"), item.name, item.nameBytes);
            // The flag is not part of the item record but sits in a map keyed by the item; an item
            // without an entry counts as false.
            entry.insert(QStringLiteral("plain"), fw.noScrambleMap().value(ZR_FILE_ITEM_KEY(item), false));
            entry.insert(QStringLiteral("attribute"), double(item.attribute));
            // Other types leave these members out, and pack then reads them as zero or empty.
            if (isReserveType(item.type)) {
                entry.insert(QStringLiteral("reserveAddress"), double(item.reserveAddress));
                entry.insert(QStringLiteral("reserveSize"), double(item.reserveSize));
                insertText(entry, QStringLiteral("reserveName"), item.reserveName, item.reserveNameBytes);
            }
            stored = &item.stored;
            data = &item.data;
        }
        const QString fileName = dataFileName(at.headIndex, type, entry.value(QStringLiteral("name")).toString());
        entry.insert(QStringLiteral("file"), fileName);
        const int result = saveItem(folder.filePath(fileName), fw, *stored, *data);
        if (result != 0)
            return result;
        jsonItems.append(entry);
        ++i32Items;
    }

    QJsonObject manifest;
    manifest.insert(QStringLiteral("format"), QLatin1String(ManifestFormat));
    manifest.insert(QStringLiteral("formatVersion"), ManifestFormatVersion);
    // Only a note for the reader of the manifest: pack does not look at it, while it requires the
    // five image members that follow.
    manifest.insert(QStringLiteral("rebuild"), qsRebuildCommand);
    manifest.insert(QStringLiteral("packageKey"), fw.packageKey());
    manifest.insert(QStringLiteral("magic"), fw.magic());
    manifest.insert(QStringLiteral("chipName"), fw.chipName());
    manifest.insert(QStringLiteral("version"), fw.version());
    manifest.insert(QStringLiteral("alignment"), fw.alignment());
    manifest.insert(QStringLiteral("items"), jsonItems);
    return saveFile(folder.filePath(QLatin1String(ManifestName)),
                    QJsonDocument(manifest).toJson(QJsonDocument::Indented));
}

// Streams one item into its own file and separates two kinds of failure: bad item data, where the
// image object supplies the message, and failed writing, where the output file does.
int zr_image_folder::saveItem(const QString &qsPath, zr_fw &fw, const ZR_STORED_ITEM &stored,
                              const QByteArray &qbaData)
{
    ZR_OutputFile output(qsPath);
    if (!output.open()) {
        qsFailureReason = output.errorString();
        return setError(output.errorCode(), QStringLiteral("ERROR: Cannot create %1").arg(output.errorString()));
    }
    ZR_FW_FILE_SINK sink(output);
    const int result = fw.extractData(stored, qbaData, sink);
    // Tested before the general failure case, because here the file system is not at fault and
    // qsFailureReason stays as it was.
    if (result == zr_fw::ResultInvalid) {
        output.discard();
        return setError(result, fw.errorText());
    }
    // A pending item has its size taken from the stored record; otherwise the size is that of the
    // bytes in memory. It serves only the short-write message.
    const qint64 size = stored.pending() ? qint64(stored.size) : qbaData.size();
    // The commit is tried only when extraction succeeded, since the first half of the condition
    // already decides otherwise.
    if (result != 0 || !output.commit()) {
        qsFailureReason = output.errorString();
        output.discard();
        return zr_view_io::recordShortWrite(output, size, *this);
    }
    return 0;
}

// The helper records the error on this object, passed as its last argument; the plain reason has
// to be copied from the output file separately.
int zr_image_folder::saveFile(const QString &qsPath, const QByteArray &qbaData)
{
    ZR_OutputFile output(qsPath);
    const int result = zr_view_io::saveFile(output, qbaData, *this);
    if (result != 0)
        qsFailureReason = output.errorString();
    return result;
}

// Reads and identifies the manifest without looking at its items. The output object is assigned
// before the format is checked, so the caller must ignore it unless the result is 0.
int zr_image_folder::readManifest(const QString &qsFolder, QJsonObject &manifest)
{
    const QString path = QDir(qsFolder).filePath(QLatin1String(ManifestName));
    // A folder that may not be searched hides its files: reading says so.
    if (!QFileInfo::exists(path) && QFileInfo(qsFolder).isExecutable())
        return setError(-1, QStringLiteral("ERROR: No %1 in %2").arg(QLatin1String(ManifestName), qsFolder));
    QByteArray bytes;
    if (const int result = readItemFile(path, bytes))
        return result;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // A syntax error leaves an empty document, so it ends here together with valid JSON whose top
    // level is a list.
    if (!document.isObject()) {
        return setError(-1, QStringLiteral("ERROR: %1 is not a JSON object (%2 at byte %3)")
                                .arg(path, parseError.errorString(), QString::number(parseError.offset)));
    }
    manifest = document.object();
    if (manifest.value(QStringLiteral("format")).toString() != QLatin1String(ManifestFormat))
        return setError(-1, QStringLiteral("ERROR: %1 is not a manifest of this tool").arg(path));
    const QJsonValue formatVersion = manifest.value(QStringLiteral("formatVersion"));
    if (!formatVersion.isDouble() || formatVersion.toDouble() < 1)
        return setError(-1, QStringLiteral("ERROR: %1 has no valid \"formatVersion\"").arg(path));
    // A newer format has its own code, -50, which lets a caller tell it from a damaged manifest.
    // Versions from 1 up to the current one pass.
    if (formatVersion.toDouble() > ManifestFormatVersion) {
        return setError(-50, QStringLiteral("ERROR: %1 has format version %2, newer than %3")
                                 .arg(path, QString::number(formatVersion.toDouble()),
                                      QString::number(ManifestFormatVersion)));
    }
    return 0;
}

int zr_image_folder::readItemFile(const QString &qsPath, QByteArray &qbaData)
{
    // A FIFO or a device would hold packing for ever, or give other bytes
    // each time: only regular files are read.
    const QFileInfo info(qsPath);
    // A path that does not exist passes this test on purpose, so that the read below fails and
    // supplies the reason.
    if (info.exists() && !info.isFile())
        return setError(-1, QStringLiteral("ERROR: %1 is not a regular file").arg(qsPath));
    qbaData = commonFile.readFile(qsPath);
    if (commonFile.errorCode() == 0)
        return 0;
    qsFailureReason = QStringLiteral("%1: %2").arg(qsPath, commonFile.errorText());
    return setError(commonFile.errorCode(), QStringLiteral("ERROR: Cannot read %1: %2").arg(qsPath, commonFile.errorText()));
}

// Works in three phases: check the members, load all items, then fill fw. An error in the first
// two leaves fw untouched, but a duplicate is found only while adding, so after -32 fw already
// holds the new settings and the earlier items. Items that fw held before the call are not cleared
// here.
int zr_image_folder::pack(const QString &qsFolder, zr_fw &fw)
{
    i32Items = 0;
    qsFailureReason.clear();
    QJsonObject manifest;
    int result = readManifest(qsFolder, manifest);
    if (result != 0)
        return result;

    // The readers write this text only when they fail, so an empty problem means that all is well
    // so far. The loop relies on that instead of a flag.
    QString problem;
    quint64 key = 0;
    quint64 version = 0;
    quint64 alignment = 0;
    QString magic;
    QString chipName;
    // The chain stops at the first failure, so the message names the first bad member in this
    // order.
    if (!readUnsigned(manifest, QStringLiteral("packageKey"), 0xFFFF, true, key, problem)
        || !readText(manifest, QStringLiteral("magic"), TailMagicSize, true, magic, problem)
        || !readText(manifest, QStringLiteral("chipName"), HeaderChipNameSize, true, chipName, problem)
        || !readUnsigned(manifest, QStringLiteral("version"), MaxVersion, true, version, problem)
        || !readUnsigned(manifest, QStringLiteral("alignment"), 0xFFFF, true, alignment, problem))
        return setError(-1, QStringLiteral("ERROR: Manifest: %1").arg(problem));
    // An image under any other magic would not read back.
    if (!fw.acceptedMagics().contains(magic))
        return setError(-1, QStringLiteral("ERROR: Manifest: magic \"%1\" is not one of %2")
                                .arg(magic, fw.acceptedMagics().join(QStringLiteral(", "))));
    const QJsonValue itemsValue = manifest.value(QStringLiteral("items"));
    if (!itemsValue.isArray())
        return setError(-1, QStringLiteral("ERROR: Manifest: \"items\" must be a list"));

    QList<ManifestItem> entries;
    const QJsonArray jsonItems = itemsValue.toArray();
    for (int n = 0; n < jsonItems.size(); ++n) {
        // toObject gives an empty object for any other kind of value, so the kind is tested
        // separately below for a clearer message.
        const QJsonObject object = jsonItems.at(n).toObject();
        ManifestItem entry;
        entry.position = n;
        quint64 type = 0;
        QString name;
        QByteArray nameBytes;
        QString file;
        // A failed read ends in the empty branch: the reader has already filled problem, and the
        // type must not be compared when it could not be read.
        if (!jsonItems.at(n).isObject())
            problem = QStringLiteral("not an object");
        else if (!readUnsigned(object, QStringLiteral("order"), 0xFFFFFFFFu, true, entry.order, problem)
                 || !readUnsigned(object, QStringLiteral("type"), 0xFF, true, type, problem)
                 || !readStoredText(object, QStringLiteral("name"), ItemNameBytes, true, name, nameBytes, problem)
                 || !readText(object, QStringLiteral("file"), 4096, true, file, problem)) {
        } else if (type == TypeTail) {
            problem = QStringLiteral("type 255 is the tail item, which packing makes afresh");
        }
        if (problem.isEmpty()) {
            entry.file = file;
            entry.extended = isExtendedType(quint8(type));
            if (entry.extended) {
                entry.ext.type = quint8(type);
                entry.ext.name = name;
                entry.ext.nameBytes = nameBytes;
                const QJsonArray parameters = object.value(QStringLiteral("parameters")).toArray();
                // Maps the position in the list to a field. The loop uses p as an index into this
                // table, so the count has to be tested before it.
                quint32 *fields[] = {&entry.ext.parameter1, &entry.ext.parameter2, &entry.ext.parameter3,
                                     &entry.ext.parameter4};
                // A missing list is allowed and leaves the fields at their defaults. A value that
                // is no list was turned into an empty one above and fails the count.
                if (!object.value(QStringLiteral("parameters")).isUndefined()
                    && parameters.size() != HeadExtParameterCount)
                    problem = QStringLiteral("\"parameters\" must list 4 whole numbers");
                for (int p = 0; p < parameters.size() && problem.isEmpty(); ++p) {
                    quint64 value = 0;
                    // readUnsigned looks a member up by name, so each list element is wrapped in a
                    // small object to get the same range check: 4294967296 is refused, 4294967295
                    // is accepted.
                    QJsonObject holder{{QStringLiteral("parameter"), parameters.at(p)}};
                    if (readUnsigned(holder, QStringLiteral("parameter"), 0xFFFFFFFFu, true, value, problem))
                        *fields[p] = quint32(value);
                }
                // The result can be ignored because a failure shows in problem, which is tested
                // after both branches.
                if (problem.isEmpty())
                    readStoredText(object, QStringLiteral("text"), HeadExtTextSize, false, entry.ext.text,
                                   entry.ext.textBytes, problem);
            } else {
                entry.item.type = quint8(type);
                entry.item.name = name;
                entry.item.nameBytes = nameBytes;
                // These zeros are the defaults for members that the manifest leaves out.
                quint64 attribute = 0;
                quint64 address = 0;
                quint64 size = 0;
                const QJsonValue plain = object.value(QStringLiteral("plain"));
                if (!plain.isUndefined() && !plain.isBool())
                    problem = QStringLiteral("\"plain\" must be true or false");
                else if (readUnsigned(object, QStringLiteral("attribute"), 0xFFFFFFFFu, false, attribute, problem)
                         && readUnsigned(object, QStringLiteral("reserveAddress"), 0xFFFFFFFFu, false, address,
                                         problem)
                         && readUnsigned(object, QStringLiteral("reserveSize"), 0xFFFFFFFFu, false, size, problem)
                         && readStoredText(object, QStringLiteral("reserveName"), HeadReserveNameSize, false,
                                           entry.item.reserveName, entry.item.reserveNameBytes, problem)) {
                    // Reached only when all the optional members were read, and each was limited
                    // to 32 bits, so the casts below lose nothing.
                    entry.plain = plain.toBool(false);
                    entry.item.attribute = quint32(attribute);
                    entry.item.reserveAddress = quint32(address);
                    entry.item.reserveSize = quint32(size);
                }
            }
        }
        if (problem.isEmpty()) {
            // The file is opened by the resolved path and not by the name in the manifest, so what
            // was checked is also what is read.
            const QString path = resolveInside(qsFolder, file);
            if (path.isEmpty()) {
                problem = QStringLiteral("file \"%1\" is missing or lies outside the folder").arg(file);
            } else {
                // readItemFile has already set the error text and the failure reason, so its
                // result is returned as it is and not wrapped in an item message.
                result = readItemFile(path, entry.extended ? entry.ext.data : entry.item.data);
                if (result != 0)
                    return result;
            }
        }
        if (!problem.isEmpty())
            return setError(-1, QStringLiteral("ERROR: Manifest item %1: %2").arg(QString::number(n), problem));
        entries.append(entry);
    }

    // The comparison looks at order alone, and the stable sort keeps equal numbers in manifest
    // order: orders 2, 1, 2 at positions 0, 1, 2 come out as positions 1, 0, 2.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ManifestItem &a, const ManifestItem &b) { return a.order < b.order; });

    fw.setPackageKey(quint16(key));
    fw.setMagic(magic);
    fw.setChipName(chipName);
    fw.setVersion(quint16(version));
    fw.setAlignment(quint16(alignment));
    QList<ZR_PACKAGE_EXT_ITEM> extItems;
    // Extended items are gathered and handed over as one list, while file items are added one by
    // one, so the sorting counts only within each kind.
    for (const ManifestItem &entry : qAsConst(entries)) {
        if (entry.extended) {
            extItems.append(entry.ext);
            continue;
        }
        if (fw.addFileItem(entry.item) != 0) {
            // After sorting, the loop's own index would no longer match the manifest, so the
            // message uses the saved position.
            return setError(-32, QStringLiteral("ERROR: Manifest item %1: another item has type %2 and name \"%3\"")
                                     .arg(QString::number(entry.position), QString::number(entry.item.type),
                                          zr_view_io::printable(entry.item.name)));
        }
        // Follows the adding, once the item's type and name are known to be unique.
        fw.setFileItemNoEnc(entry.item, entry.plain);
    }
    fw.setExtendedItems(extItems);
    // Set only at the end, so a failed pack reports no items.
    i32Items = entries.size();
    return 0;
}
