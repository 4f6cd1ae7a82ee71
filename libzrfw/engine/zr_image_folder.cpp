/*
 * Turns an image into a folder of item files with a JSON manifest, and such a folder back into the
 * items of a zr_fw. unpack() has fillFolder() write the items and then the manifest into a staging
 * folder, which is committed or discarded as a whole. pack() goes the other way: it checks the
 * manifest, resolves and opens the item files, and only then changes the zr_fw. Both directions
 * share the manifest keys, the "Hex" companions of texts and the order numbers, so a change on one
 * side needs its match on the other.
 */
#include "zr_image_folder.h"

#include "zr_fw_head_table.h"
#include "zr_fw_source.h"
#include "zr_fw_sink.h"
#include "zr_output_file.h"
#include "zr_output_folder.h"
#include "zr_strict_json.h"
#include "zr_view_io.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace zr_fw_layout;

const char *const zr_image_folder::ManifestName = "manifest.json";
// pack() compares the manifest's "format" with this text exactly, so a changed value would shut
// out folders unpacked before the change.
const char *const zr_image_folder::ManifestFormat = "zr_fwview folder";

namespace {

constexpr int ItemNameBytes = HeadNameSize;

// A text field whose stored bytes are no UTF-8 (the image was made with
// another encoding) is also written as hex in "<key>Hex", beside the text as
// shown, so that packing writes those very bytes back.
const char *const RawBytesSuffix = "Hex";

// True only while the text is still the one the bytes decode to, and encoding it would not give
// them back. The byte e9 alone decodes to U+FFFD, which encodes as ef bf bd, so the hex is needed;
// plain ASCII comes back unchanged and needs none.
bool storedBytesNeeded(const QString &text, const QByteArray &bytes)
{
    return !bytes.isEmpty() && QString::fromUtf8(bytes) == text && text.toUtf8() != bytes;
}

// Reads a text member and, when present, its stored bytes "<key>Hex". The
// bytes count while the text is still the one they show (an edited text
// wins); then the field's limit applies to them rather than to the text.
bool readStoredText(zr_strict_json::Object &object, const char *key, int fieldBytes, bool required, QString &value,
                    QByteArray &bytes)
{
    const QByteArray hexKey = QByteArray(key) + RawBytesSuffix;
    // Stays empty unless the stored bytes are to be used, in which case the text is only what they
    // show.
    bytes.clear();
    if (object.has(hexKey.constData())) {
        // Tested before the conversion because fromHex() skips characters that are no hex digits
        // instead of failing. At least one pair is needed, so an empty hex text is refused.
        static const QRegularExpression hexDigits(QStringLiteral("^(?:[0-9a-fA-F]{2})+$"));
        QString digits;
        if (!object.text(hexKey.constData(), true, digits))
            return false;
        if (!hexDigits.match(digits).hasMatch())
            return object.refuse(hexKey.constData(), QStringLiteral("must be pairs of hex digits"));
        bytes = QByteArray::fromHex(digits.toLatin1());
        if (bytes.size() > fieldBytes || bytes.contains('\0'))
            return object.refuse(hexKey.constData(), QStringLiteral("must be at most %1 bytes, none of them zero")
                                                         .arg(QString::number(fieldBytes)));
        QString shown;
        if (!object.text(key, required, shown))
            return false;
        // The length of the text is not tested on this path. An undecodable byte shows as U+FFFD,
        // which takes three bytes in UTF-8, so bytes that fit the field can show as a text that
        // would not.
        if (shown == QString::fromUtf8(bytes)) {
            value = shown;
            return true;
        }
        // The text was edited or is absent, so the bytes no longer belong to it. It is read again
        // below and held to the limit itself.
        bytes.clear();
    }
    if (!object.text(key, required, value))
        return false;
    if (value.toUtf8().size() > fieldBytes)
        return object.refuse(key, QStringLiteral("\"%1\" is longer than %2 bytes of UTF-8")
                                      .arg(zr_view_io::printable(value), QString::number(fieldBytes)));
    return true;
}

struct ManifestItem
{
    // unpack() puts the head index here, and pack() sorts by it.
    quint64 order = 0;
    int position = 0; // in the manifest, breaks ties of order
    QString file;
    // Either item or ext is filled, as extended says; the other keeps its defaults.
    ZR_PACKAGE_FILE_ITEM item;
    ZR_PACKAGE_EXT_ITEM ext;
    ZR_ITEM_DATA data; // the item file, read only while the image is written
    bool extended = false;
    bool plain = false;
};

} // namespace

QString zr_image_folder::rebuildCommand(const QString &qsProgram, const QString &qsImage, const QString &qsFolder)
{
    const QFileInfo info(qsImage);
    // Only the last suffix is split off, so /w/fw.v2.img leads to /w/fw.v2.repacked.img. An image
    // without a suffix gets no dot after ".repacked".
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString rebuilt = info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".repacked") + suffix);
    // The folder and the output are given as absolute paths, so they hold wherever the command is
    // run.
    return zr_view_io::shellCommand(
        {qsProgram, QStringLiteral("pack"), QFileInfo(qsFolder).absoluteFilePath(), QStringLiteral("-o"), rebuilt});
}

QString zr_image_folder::dataFileName(int i32Index, quint8 u8Type, const QString &qsName)
{
    QString safe;
    // Only ASCII letters, digits, dot, underscore and hyphen stay. A slash becomes an underscore,
    // so an item name cannot lead into another folder. Head 7 of type 100 with the name "app v1"
    // gives "007_100_app_v1.bin".
    for (const QChar c : qsName) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                          || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                          || c == QLatin1Char('_') || c == QLatin1Char('-');
        safe += keep ? c : QLatin1Char('_');
    }
    if (safe.isEmpty())
        safe = QStringLiteral("unnamed");
    // The head index in front keeps two items apart whose names clean up to the same text. It is
    // padded to three digits, and 1000 or more simply takes another.
    return QStringLiteral("%1_%2_%3.bin")
        .arg(QStringLiteral("%1").arg(i32Index, 3, 10, QLatin1Char('0')), QString::number(u8Type), safe);
}

// Returns the canonical path of an existing file below the folder, or an empty string for one that
// is absent, not relative or leads out.
QString zr_image_folder::resolveInside(const QString &qsFolder, const QString &qsRelative)
{
    // A backslash and a drive form such as "C:" are refused on each platform, so a manifest is not
    // read one way here and another way there.
    if (qsRelative.isEmpty() || QDir::isAbsolutePath(qsRelative) || qsRelative.contains(QLatin1Char('\\'))
        || (qsRelative.size() >= 2 && qsRelative.at(1) == QLatin1Char(':')))
        return QString();
    // Cleaning moves hidden upward steps to the front, where the next test sees them: "a/../../x"
    // becomes "../x".
    const QString cleaned = QDir::cleanPath(qsRelative);
    if (cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")) || cleaned == QLatin1String("."))
        return QString();
    // Links may still lead out: compare where the file really is.
    const QString root = QFileInfo(qsFolder).canonicalFilePath();
    // Empty when the file does not exist or a link leads nowhere. The slash added in the test
    // below keeps siblings out: /w/out2/x starts with /w/out but not with /w/out/.
    const QString target = QFileInfo(QDir(qsFolder).filePath(cleaned)).canonicalFilePath();
    if (root.isEmpty() || target.isEmpty() || !target.startsWith(root + QLatin1Char('/')))
        return QString();
    return target;
}

int zr_image_folder::unpack(zr_fw &fw, const QString &qsFolder, const QString &qsRebuildCommand)
{
    // The count and the reason describe the last call, so both are reset before anything can fail.
    i32Items = 0;
    qsFailureReason.clear();
    // The folder is made whole or not at all (ZR_OutputFolder): nothing
    // planted in an existing folder (a link with an item file's name) can be
    // written through, and a failure leaves no half folder.
    ZR_OutputFolder output(qsFolder);
    const QString target = output.path();
    if (!output.open()) {
        // The named refusals get code -1 and a text that says what stands in the way.
        // Refusal::None means that the open failed for some other cause, reported below with the
        // code of a failed open.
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
    // Kept for the error path: texts made while the folder is filled hold this path, and they are
    // corrected after discard().
    const QString staging = output.stagingPath();
    const int result = fillFolder(fw, output, qsRebuildCommand);
    if (result != 0) {
        output.discard();
        // Name the files where they were meant to be.
        setErrorText(QString(errorText()).replace(staging, target));
        qsFailureReason.replace(staging, target);
        return result;
    }
    if (!output.commit())
        return refuseFolder(target, output.reason());
    return 0;
}

int zr_image_folder::refuseFolder(const QString &qsFolder, const QString &qsReason)
{
    // Stored without "ERROR:" in front, so that it can also stand inside another message.
    qsFailureReason = QStringLiteral("%1: %2").arg(qsFolder, qsReason);
    return setError(QFileDevice::OpenError, QStringLiteral("ERROR: Cannot create the folder %1").arg(qsFailureReason));
}

// Stops at the first failure and leaves it to unpack() to discard what was written so far.
int zr_image_folder::fillFolder(zr_fw &fw, const ZR_OutputFolder &folder, const QString &qsRebuildCommand)
{
    // Adds the hex companion only where the text alone would lose bytes; readStoredText() is its
    // counterpart in packing.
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
    // Each entry tells which of the two lists it points into and at which index, so file items and
    // extended items come out mixed as they stand in the table.
    for (const zr_fw::TableEntry &at : fw.tableOrder()) {
        QJsonObject entry;
        // Because packing sorts by this number, the entries of a manifest may be rearranged
        // without changing the order of the items.
        entry.insert(QStringLiteral("order"), at.headIndex);
        // Both point into what fw holds, so fw must not change its lists during the walk. One of
        // the two branches below sets them in each turn.
        const ZR_STORED_ITEM *stored = nullptr;
        const QByteArray *data = nullptr;
        quint8 type = 0;
        if (at.extended) {
            const ZR_PACKAGE_EXT_ITEM &ext = extItems.at(at.listIndex);
            type = ext.type;
            entry.insert(QStringLiteral("type"), type);
            insertText(entry, QStringLiteral("name"), ext.name, ext.nameBytes);
            // A double holds each 32-bit value exactly, so nothing is lost on the way through
            // JSON.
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
            entry.insert(QStringLiteral("plain"), fw.noScrambleOf(item));
            entry.insert(QStringLiteral("attribute"), double(item.attribute));
            // Written for these types only, since pack() refuses the reserve keys on others.
            if (isReserveType(item.type)) {
                entry.insert(QStringLiteral("reserveAddress"), double(item.reserveAddress));
                entry.insert(QStringLiteral("reserveSize"), double(item.reserveSize));
                insertText(entry, QStringLiteral("reserveName"), item.reserveName, item.reserveNameBytes);
            }
            stored = &item.stored;
            data = &item.data;
        }
        // The name is taken from the entry just filled, so one line serves both kinds of item.
        const QString fileName = dataFileName(at.headIndex, type, entry.value(QStringLiteral("name")).toString());
        entry.insert(QStringLiteral("file"), fileName);
        const int result = saveItem(folder.filePath(fileName), fw, *stored, *data);
        if (result != 0)
            return result;
        // Listed and counted only after its file has been saved.
        jsonItems.append(entry);
        ++i32Items;
    }

    QJsonObject manifest;
    manifest.insert(QStringLiteral("format"), QLatin1String(ManifestFormat));
    manifest.insert(QStringLiteral("formatVersion"), ManifestFormatVersion);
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

// Streams one item through extractData() into its file, which is committed only if the extraction
// went through.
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
    // Here the fault lies in the image, so the text comes from fw. Another failure is taken as one
    // of writing and is reported from the output file.
    if (result == zr_fw::ResultInvalid) {
        output.discard();
        return setError(result, fw.errorText());
    }
    // The size the file should have had, for the report of a short write. A pending item still
    // lies in the image, so its stored size counts and not that of qbaData.
    const qint64 size = stored.pending() ? qint64(stored.size) : qbaData.size();
    if (result != 0 || !output.commit()) {
        // Taken while the output still holds the error of the failed write.
        qsFailureReason = output.errorString();
        output.discard();
        return zr_view_io::recordShortWrite(output, size, *this);
    }
    return 0;
}

int zr_image_folder::saveFile(const QString &qsPath, const QByteArray &qbaData)
{
    ZR_OutputFile output(qsPath);
    const int result = zr_view_io::saveFile(output, qbaData, *this);
    if (result != 0)
        qsFailureReason = output.errorString();
    return result;
}

int zr_image_folder::readItemFile(const QString &qsPath, QByteArray &qbaData)
{
    // A FIFO or a device would hold packing for ever, or give other bytes
    // each time: only regular files are read.
    const QFileInfo info(qsPath);
    // A missing file passes this test and gets its error from the read below.
    if (info.exists() && !info.isFile())
        return setError(-1, QStringLiteral("ERROR: %1 is not a regular file").arg(qsPath));
    qbaData = commonFile.readFile(qsPath);
    if (commonFile.errorCode() == 0)
        return 0;
    qsFailureReason = QStringLiteral("%1: %2").arg(qsPath, commonFile.errorText());
    // A file that could be opened but not read whole (no memory for it, or
    // it shrank) is a failed read, -1; only open errors keep their number.
    const int code = commonFile.errorCode() > 0 ? commonFile.errorCode() : -1;
    return setError(code, QStringLiteral("ERROR: Cannot read %1: %2").arg(qsPath, commonFile.errorText()));
}

// Gives data a source, a size and an origin without loading the bytes. Whether the path is a
// regular file is not tested here; pack() does that before it calls.
int zr_image_folder::openItemFile(const QString &qsPath, ZR_ITEM_DATA &data)
{
    // The open's own error keeps its number, as a whole read gave it.
    QFile probe(qsPath);
    // Opened only for the error number, since fromFile() reports a failure as text alone. It is
    // closed again before the source takes over.
    if (!probe.open(QIODevice::ReadOnly)) {
        qsFailureReason = QStringLiteral("%1: %2").arg(qsPath, probe.errorString());
        return setError(int(probe.error()), QStringLiteral("ERROR: Cannot read %1: %2").arg(qsPath, probe.errorString()));
    }
    probe.close();
    QString reason;
    // Cleared first, so that nothing of an earlier value stays beside the new source.
    data = ZR_ITEM_DATA();
    data.source = ZR_FW_SOURCE::fromFile(qsPath, &reason);
    if (!data.source) {
        qsFailureReason = QStringLiteral("%1: %2").arg(qsPath, reason);
        return setError(-1, QStringLiteral("ERROR: Cannot read %1: %2").arg(qsPath, reason));
    }
    data.size = quint64(data.source->size());
    data.origin = qsPath;
    return 0;
}

// Checks the manifest, then its items, then opens the files, and changes fw only after all of that
// has passed. From there on, an item that addFileItem() does not accept is the one failure left.
int zr_image_folder::pack(const QString &qsFolder, zr_fw &fw)
{
    using zr_strict_json::Object;
    i32Items = 0;
    qsFailureReason.clear();
    const QString path = QDir(qsFolder).filePath(QLatin1String(ManifestName));
    // A folder that may not be searched hides its files: reading says so.
    if (!QFileInfo::exists(path) && QFileInfo(qsFolder).isExecutable())
        return setError(-1, QStringLiteral("ERROR: No %1 in %2").arg(QLatin1String(ManifestName), qsFolder));
    QByteArray bytes;
    if (const int result = readItemFile(path, bytes))
        return result;
    auto refuse = [&](const QString &why) { return setError(-1, QStringLiteral("ERROR: %1: %2").arg(path, why)); };

    nlohmann::json document;
    QString why;
    if (!zr_strict_json::parse(bytes, document, why))
        return refuse(why);
    bytes.clear();
    Object root(document, QString());
    QString format;
    // Tested before the other keys, so that some unrelated JSON file gets a clear answer instead
    // of a complaint about a single key.
    if (!root.isObject() || !root.text("format", true, format) || format != QLatin1String(ManifestFormat))
        return setError(-1, QStringLiteral("ERROR: %1 is not a manifest of this tool").arg(path));
    // The version before the keys: a newer manifest may hold keys this one
    // does not know.
    qint64 formatVersion = 0;
    // The range is open towards the top, so that a newer version gets through to the next test and
    // its own code, -50.
    if (!root.integer("formatVersion", true, 1, std::numeric_limits<qint64>::max(), formatVersion))
        return refuse(root.problem());
    if (formatVersion > ManifestFormatVersion) {
        return setError(-50, QStringLiteral("ERROR: %1 has format version %2, newer than %3")
                                 .arg(path, QString::number(formatVersion), QString::number(ManifestFormatVersion)));
    }
    qint64 key = 0;
    qint64 version = 0;
    qint64 alignment = 0;
    QString rebuild;
    QString magic;
    QString chipName;
    // The chain ends at the first operand that fails, so problem() tells of the first fault.
    // "rebuild" may be absent, and its text is not used after this check.
    if (!root.onlyKeys({"format", "formatVersion", "rebuild", "packageKey", "magic", "chipName", "version",
                        "alignment", "items"})
        || !root.text("rebuild", false, rebuild) || !root.integer("packageKey", true, 0, 0xFFFF, key)
        || !root.text("magic", true, magic) || !root.text("chipName", true, chipName)
        || !root.integer("version", true, 0, MaxVersion, version)
        || !root.integer("alignment", true, 0, 0xFFFF, alignment))
        return refuse(root.problem());
    if (chipName.toUtf8().size() > HeaderChipNameSize)
        return refuse(QStringLiteral("chipName: \"%1\" is longer than %2 bytes of UTF-8")
                          .arg(zr_view_io::printable(chipName), QString::number(HeaderChipNameSize)));
    // An image under any other magic would not read back.
    if (!fw.acceptedMagics().contains(magic))
        return refuse(QStringLiteral("magic: \"%1\" is not one of %2")
                          .arg(zr_view_io::printable(magic), fw.acceptedMagics().join(QStringLiteral(", "))));
    const nlohmann::json *items = root.member("items");
    if (!items || !items->is_array())
        return refuse(QStringLiteral("items: must be an array, not %1")
                          .arg(items ? zr_strict_json::kindOf(*items) : QStringLiteral("missing")));
    // The tail takes one head.
    if (items->size() > std::size_t(MaxHeadCount - 1))
        return refuse(QStringLiteral("items: %1 items, at most %2 fit an image")
                          .arg(QString::number(items->size()), QString::number(MaxHeadCount - 1)));

    // Every item is checked, and the sizes of its files summed, before any
    // data is read.
    QList<ManifestItem> entries;
    // paths.at(n) belongs to the entry at the same index only until the entries are sorted, so the
    // files must be opened before the sort.
    QStringList paths;
    quint64 totalSize = 0;
    for (std::size_t n = 0; n < items->size(); ++n) {
        const QString where = QStringLiteral("items[%1]").arg(QString::number(n));
        Object object(items->at(n), where);
        ManifestItem entry;
        entry.position = int(n);
        qint64 order = 0;
        qint64 type = 0;
        QString name;
        QByteArray nameBytes;
        QString file;
        // Accepts the keys of both kinds of item; those that do not suit the type are refused with
        // absent() further down.
        const bool common = object.onlyKeys({"order", "type", "name", "nameHex", "file", "plain", "attribute",
                                             "reserveAddress", "reserveSize", "reserveName", "reserveNameHex",
                                             "parameters", "text", "textHex"})
                            && object.integer("order", true, 0, 0xFFFFFFFFll, order)
                            && object.integer("type", true, 0, 0xFF, type)
                            && readStoredText(object, "name", ItemNameBytes, true, name, nameBytes)
                            && object.text("file", true, file);
        // When common is false a problem is recorded already, and the branches are skipped up to
        // the test that follows them.
        if (common && type == TypeTail)
            object.refuse("type", QStringLiteral("255 is the tail item, which packing makes afresh"));
        else if (common && isExtendedType(quint8(type))) {
            entry.extended = true;
            entry.ext.type = quint8(type);
            entry.ext.name = name;
            entry.ext.nameBytes = nameBytes;
            const QString why = QStringLiteral("is no field of an extended item (types 60 and 65)");
            if (object.absent("plain", why) && object.absent("attribute", why) && object.absent("reserveAddress", why)
                && object.absent("reserveSize", why) && object.absent("reserveName", why)
                && object.absent("reserveNameHex", why)) {
                // The list may be left out, which keeps the four fields at their defaults. When it
                // is given it must have its full length.
                const nlohmann::json *parameters = object.member("parameters");
                quint32 *fields[] = {&entry.ext.parameter1, &entry.ext.parameter2, &entry.ext.parameter3,
                                     &entry.ext.parameter4};
                if (parameters && (!parameters->is_array() || parameters->size() != HeadExtParameterCount)) {
                    object.refuse("parameters", QStringLiteral("must list %1 integers").arg(HeadExtParameterCount));
                } else {
                    for (int p = 0; parameters && p < HeadExtParameterCount; ++p) {
                        // u32() reads a member by its key, so each element is wrapped in an object
                        // with one member. The key made up for it, such as "parameters[2]", then
                        // appears in the message.
                        const std::string field = "parameters[" + std::to_string(p) + "]";
                        const nlohmann::json holder{{field, parameters->at(std::size_t(p))}};
                        Object one(holder, where);
                        if (!one.u32(field.c_str(), true, *fields[p])) {
                            // Carries the problem over to object, which is the one tested after
                            // the branches.
                            object.refuseAs(one);
                            break;
                        }
                    }
                }
                // Skipped after a bad parameter, so that the first problem found is the one
                // reported.
                if (object.problem().isEmpty())
                    readStoredText(object, "text", HeadExtTextSize, false, entry.ext.text, entry.ext.textBytes);
            }
        } else if (common) {
            entry.item.type = quint8(type);
            entry.item.name = name;
            entry.item.nameBytes = nameBytes;
            const QString why = QStringLiteral("is a field of extended items (types 60 and 65) only");
            if (object.absent("parameters", why) && object.absent("text", why) && object.absent("textHex", why)
                && object.flag("plain", false, entry.plain) && object.u32("attribute", false, entry.item.attribute)) {
                if (isReserveType(quint8(type))) {
                    if (object.u32("reserveAddress", false, entry.item.reserveAddress)
                        && object.u32("reserveSize", false, entry.item.reserveSize))
                        readStoredText(object, "reserveName", HeadReserveNameSize, false, entry.item.reserveName,
                                       entry.item.reserveNameBytes);
                } else {
                    const QString reserveWhy = QStringLiteral("is a field of types 50 and 68 only");
                    if (object.absent("reserveAddress", reserveWhy) && object.absent("reserveSize", reserveWhy)
                        && object.absent("reserveName", reserveWhy))
                        object.absent("reserveNameHex", reserveWhy);
                }
            }
        }
        if (!object.problem().isEmpty())
            return refuse(object.problem());
        entry.order = quint64(order);
        entry.file = file;
        // Resolved once, so that the regular-file test, the size and the later open all use the
        // same path with its links followed.
        const QString filePath = resolveInside(qsFolder, file);
        if (filePath.isEmpty())
            return refuse(QStringLiteral("%1.file: \"%2\" is missing or lies outside the folder")
                              .arg(where, zr_view_io::printable(file)));
        const QFileInfo info(filePath);
        // A FIFO or a device would hold packing for ever, or give other
        // bytes each time: only regular files are read.
        if (!info.isFile())
            return setError(-1, QStringLiteral("ERROR: %1 is not a regular file").arg(filePath));
        // Summed in 64 bits, because the total of many files can pass what 32 bits hold.
        totalSize += quint64(info.size());
        paths.append(filePath);
        entries.append(entry);
    }
    // An image holds at most 4 GiB - 1 bytes: item files larger than that
    // together are refused before any is read.
    if (totalSize > quint64(zr_fw::maxImageSize(false)))
        return refuse(QStringLiteral("the item files hold %1 bytes, more than an image of at most %2 bytes can hold")
                          .arg(QString::number(totalSize), QString::number(zr_fw::maxImageSize(false))));

    // Each item file is opened now and read only while the image is
    // written: items of any size take no memory.
    for (int n = 0; n < entries.size(); ++n) {
        if (const int result = openItemFile(paths.at(n), entries[n].data))
            return result;
    }

    // Entries with equal order stay as the manifest lists them: orders 5, 2 and 5 give the second
    // entry, then the first, then the third.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ManifestItem &a, const ManifestItem &b) { return a.order < b.order; });

    fw.setPackageKey(quint16(key));
    fw.setMagic(magic);
    fw.setChipName(chipName);
    fw.setVersion(quint16(version));
    fw.setAlignment(quint16(alignment));
    // Collected in sorted order and handed over together after the loop, while file items are
    // added one by one.
    QList<ZR_PACKAGE_EXT_ITEM> extItems;
    for (const ManifestItem &entry : qAsConst(entries)) {
        if (entry.extended) {
            extItems.append(entry.ext);
            continue;
        }
        // A non-zero result is taken to mean that type and name are in use already. The message
        // needs position, since the sort may have moved the entry away from its index in the
        // manifest.
        if (fw.addFileItem(entry.item) != 0) {
            return setError(-32, QStringLiteral("ERROR: %1: items[%2]: another item has type %3 and name \"%4\"")
                                     .arg(path, QString::number(entry.position), QString::number(entry.item.type),
                                          zr_view_io::printable(entry.item.name)));
        }
        // The item was added without its data. It is the last one in the list, so the count less
        // one is its place.
        fw.replaceDataAt(zr_fw::ItemPlace{false, fw.fileItemCount() - 1}, entry.data);
        fw.setFileItemNoEnc(entry.item, entry.plain);
    }
    fw.setExtendedItems(extItems);
    // Runs over the entries in the order in which extItems was filled, so that each extended item
    // meets its own file. The items must have been set before, or there would be no place to put
    // the data.
    int extIndex = 0;
    for (const ManifestItem &entry : qAsConst(entries)) {
        if (entry.extended)
            fw.replaceDataAt(zr_fw::ItemPlace{true, extIndex++}, entry.data);
    }
    i32Items = entries.size();
    return 0;
}
