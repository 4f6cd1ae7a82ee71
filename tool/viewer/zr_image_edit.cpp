/*
 * Turns item selectors and edit instructions into changes on one image held in memory by a zr_fw
 * object that the caller supplies and keeps alive. A selector is parsed from text, resolved to a
 * place in the image, and that place is then removed or given new data; additions go through a
 * ZR_ADD_STEP instead. An edit file is a JSON list of the same three operations, run through the
 * same methods, so direct calls and edit files share their checks, counters and error state.
 * Failures are recorded with setError and come back as a nonzero code, while 0 means success.
 * Nothing here writes the image out; that is left to the caller.
 */
#include "zr_image_edit.h"

#include "zr_file.h"
#include "zr_fv.h"
#include "zr_fw_layout.h"
#include "zr_tool_codes.h"
#include "zr_view_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace zr_fw_layout;
namespace codes = zr_tool_codes;
using zr_view_io::printable;

namespace {

// The edit file's format; a newer one is refused rather than half read.
constexpr int EditSchemaVersion = 1;

// Leaves value untouched on failure. Since max is itself 32 bits wide, a number that passes the
// check always fits the cast.
bool parseNumber(const QString &text, quint32 max, quint32 &value)
{
    bool ok = false;
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is octal 8 and "10" is ten.
    // Surrounding blanks are allowed, a minus sign is not.
    const qulonglong number = text.trimmed().toULongLong(&ok, 0);
    if (!ok || number > max)
        return false;
    value = quint32(number);
    return true;
}

} // namespace

// On failure qsError holds the reason and out keeps only the kind and the given text, with its
// other fields at their defaults.
bool ZR_ITEM_SELECTOR::parse(Kind kind, const QString &qsText, ZR_ITEM_SELECTOR &out, QString &qsError)
{
    // Starting from a fresh object keeps a reused selector from carrying over the row, type or
    // name of an earlier parse.
    out = ZR_ITEM_SELECTOR();
    out.kind = kind;
    out.text = qsText;
    quint32 number = 0;
    if (kind == Kind::Index) {
        if (!parseNumber(qsText, zr_fw_layout::MaxHeadCount - 1, number)) {
            qsError = QStringLiteral("--index must be a row number from 0 to 65534, not \"%1\"").arg(printable(qsText));
            return false;
        }
        out.row = int(number);
        return true;
    }
    // The first colon divides type from name, so a name may hold colons itself: "100:a:b" is type
    // 100, name "a:b". A missing colon gives -1 and an empty type gives 0, both refused here, as
    // is an empty name. The name is taken as it stands, blanks included.
    const int colon = qsText.indexOf(QLatin1Char(':'));
    if (colon <= 0 || !parseNumber(qsText.left(colon), 255, number) || colon + 1 >= qsText.size()) {
        qsError = QStringLiteral("--item must be TYPE:NAME with TYPE from 0 to 255, not \"%1\"").arg(printable(qsText));
        return false;
    }
    out.type = quint8(number);
    out.name = qsText.mid(colon + 1);
    return true;
}

// Built from the parsed values, not the text given, so an index typed as 0x10 is reported as
// --index 16. The two-argument arg() fills both places in one pass, which keeps a "%1" inside a
// name from being taken for a placeholder.
QString ZR_ITEM_SELECTOR::describe() const
{
    return kind == Kind::Index ? QStringLiteral("--index %1").arg(row)
                               : QStringLiteral("--item %1:%2").arg(QString::number(type), printable(name));
}

zr_image_edit::zr_image_edit(zr_fw &fwRef)
    : fw(fwRef)
{
}

qint64 zr_image_edit::maxDataSize()
{
    // 2147483647 - 64 = 2147483583 bytes, so that a size within the limit still fits an int with
    // 64 bytes to spare.
    return std::numeric_limits<int>::max() - 64;
}

// Reads a whole file, or standard input for "-", into qbaData. Returns 0, the QFile error number
// when opening fails, or codes::Failed when the data is too large or reading breaks off; qsReason
// then says why.
int zr_image_edit::readData(const QString &qsPath, QByteArray &qbaData, QString &qsReason)
{
    QFile file;
    const bool opened = qsPath == QLatin1String("-") ? ZR_File::openStandardInput(file)
                                                       : (file.setFileName(qsPath), file.open(QIODevice::ReadOnly));
    if (!opened) {
        qsReason = file.errorString();
        return int(file.error());
    }
    // A regular file over the limit is refused by its size before any of it is read. Sequential
    // input has no dependable size, so there the limit is enforced by readToEnd while reading.
    if (!file.isSequential() && file.size() > maxDataSize()) {
        qsReason = QStringLiteral("File too large: %1 bytes, at most %2 bytes can be held")
                       .arg(QString::number(file.size()), QString::number(maxDataSize()));
        return codes::Failed;
    }
    // Read to the end: pipes, FIFOs and kernel files report no size.
    switch (ZR_File::readToEnd(file, maxDataSize(), qbaData, qsReason)) {
    case ZR_File::StreamRead::TooLarge:
        // The text readToEnd left in qsReason becomes %1 of the full message, so the new string is
        // built from the old one before replacing it.
        qsReason = QStringLiteral("File too large: %1, at most %2 bytes can be held")
                       .arg(qsReason, QString::number(maxDataSize()));
        return codes::Failed;
    case ZR_File::StreamRead::Failed:
        return codes::Failed;
    case ZR_File::StreamRead::Ok:
        break;
    }
    return 0;
}

// The result may be invalid when nothing matches; callers test isValid() before using it.
zr_fw::ItemPlace zr_image_edit::find(const ZR_ITEM_SELECTOR &selector)
{
    if (selector.kind == ZR_ITEM_SELECTOR::Kind::Index)
        return fw.placeOfRow(selector.row);
    return fw.placeOfItem(selector.type, selector.name);
}

// All or nothing: a tail record, an unknown item or a repeated one ends the call before the first
// removal, so a failure leaves the image unchanged.
int zr_image_edit::remove(const QList<ZR_ITEM_SELECTOR> &selectors)
{
    // Every selector is resolved before anything is removed, so rows and
    // names all refer to the image as it stands.
    QList<zr_fw::ItemPlace> places;
    for (const ZR_ITEM_SELECTOR &selector : selectors) {
        // The tail is recognised both by row and by type. A row past the end skips this test and
        // is left for find() to judge.
        const QVector<ZR_FW_DECODED_HEAD> &rows = fw.decoded().heads;
        const bool tail = (selector.kind == ZR_ITEM_SELECTOR::Kind::Index && selector.row < rows.size()
                           && rows.at(selector.row).view.type == TypeTail)
                          || (selector.kind == ZR_ITEM_SELECTOR::Kind::Item && selector.type == TypeTail);
        if (tail)
            return setError(codes::Failed,
                            QStringLiteral("ERROR: %1: the tail record cannot be removed").arg(selector.describe()));
        const zr_fw::ItemPlace place = find(selector);
        if (!place.isValid())
            return setError(codes::Missing, QStringLiteral("ERROR: %1: no such item").arg(selector.describe()));
        // Places are compared, not selectors, because --index and --item can name the same item in
        // different words. Removing one place twice would take a second, unselected item with it.
        for (const zr_fw::ItemPlace &other : qAsConst(places)) {
            if (other.extended == place.extended && other.listIndex == place.listIndex)
                return setError(codes::Failed,
                                QStringLiteral("ERROR: %1: this item is selected twice").arg(selector.describe()));
        }
        places.append(place);
    }
    // From the back, so that the places still hold.
    std::sort(places.begin(), places.end(), [](const zr_fw::ItemPlace &a, const zr_fw::ItemPlace &b) {
        // Extended items come first, then falling list positions. Plain 1, extended 0 and plain 4
        // are removed as extended 0, plain 4, plain 1; taking plain 1 first would move the item at
        // 4 down to 3.
        return a.extended != b.extended ? a.extended : a.listIndex > b.listIndex;
    });
    for (const zr_fw::ItemPlace &place : qAsConst(places))
        fw.removeItemAt(place);
    i32Removed += places.size();
    return 0;
}

// Gives an existing item new data and, unless scrambling is Keep, a new choice of plain or
// scrambled storage. Every refusal comes before the first change, so a failed call leaves the item
// as it was.
int zr_image_edit::replace(const ZR_ITEM_SELECTOR &selector, const QByteArray &qbaData, Scrambling scrambling)
{
    if (selector.kind == ZR_ITEM_SELECTOR::Kind::Item && selector.type == TypeTail)
        return setError(codes::Failed,
                        QStringLiteral("ERROR: %1: the tail record is made anew, it cannot be replaced")
                            .arg(selector.describe()));
    const zr_fw::ItemPlace place = find(selector);
    if (!place.isValid())
        return setError(codes::Missing, QStringLiteral("ERROR: %1: no such item").arg(selector.describe()));
    if (qbaData.size() > maxDataSize())
        return setError(codes::Failed, QStringLiteral("ERROR: %1: the data is larger than %2 bytes")
                                           .arg(selector.describe(), QString::number(maxDataSize())));
    // Extended items leave early because the type rules below apply to file items alone. Keep and
    // Plain come to the same thing for them.
    if (place.extended) {
        if (scrambling == Scrambling::Scrambled)
            return setError(codes::Failed, QStringLiteral("ERROR: %1: extended items are always stored plain")
                                               .arg(selector.describe()));
        fw.replaceDataAt(place, qbaData);
        ++i32Replaced;
        return 0;
    }
    // A copy taken before the data changes; its type picks the branch below, and it identifies the
    // item to setFileItemNoEnc.
    const ZR_PACKAGE_FILE_ITEM item = fw.itemAt(place);
    if (isChipRuleType(item.type) && scrambling != Scrambling::Keep)
        return setError(codes::Failed,
                        QStringLiteral("ERROR: %1: type %2 is scrambled or plain by the chip name, not by choice")
                            .arg(selector.describe(), QString::number(item.type)));
    fw.replaceDataAt(place, qbaData);
    if (item.type == TypePartialRun) {
        // The run length is the item's attribute: kept (the writer cuts it
        // to the new stored size), none, or the whole data.
        if (scrambling == Scrambling::Plain)
            fw.setAttributeAt(place, 0);
        else if (scrambling == Scrambling::Scrambled)
            fw.setAttributeAt(place, std::numeric_limits<quint32>::max());
    } else if (scrambling != Scrambling::Keep) {
        // The flag means "do not scramble": Plain sets it and Scrambled clears it. Keep never gets
        // here, so the item's present setting stays.
        fw.setFileItemNoEnc(item, scrambling == Scrambling::Plain);
    }
    ++i32Replaced;
    return 0;
}

// Runs a prepared step and turns its outcome into a message. An addition that overwrites an item
// counts under i32Added, not i32Replaced.
int zr_image_edit::add(const ZR_ADD_STEP &step)
{
    ZR_ADD_STEP::Stage stage = ZR_ADD_STEP::Stage::None;
    const int result = step.apply(fw, &stage);
    // The stage is looked at before the code, so a failed removal gets its own message whatever
    // code came with it.
    if (stage == ZR_ADD_STEP::Stage::Remove)
        return setError(result, QStringLiteral("ERROR: add %1:%2: no item to replace")
                                    .arg(QString::number(step.type), printable(step.name)));
    if (result == codes::Exists)
        return setError(result, QStringLiteral("ERROR: add %1:%2: an item with that type and name exists")
                                    .arg(QString::number(step.type), printable(step.name)));
    if (result != 0)
        return setError(result, QStringLiteral("ERROR: add %1:%2: failed with code %3")
                                    .arg(QString::number(step.type), printable(step.name), QString::number(result)));
    ++i32Added;
    return 0;
}

// Applies the edits one at a time in array order and stops at the first failure. Edits before that
// one are not undone, so after a nonzero return the image may be partly edited and the counters
// include the edits that succeeded.
int zr_image_edit::applyEditFile(const QString &qsPath)
{
    QByteArray text;
    QString reason;
    const int read = readData(qsPath, text, reason);
    if (read != 0)
        return setError(read, QStringLiteral("ERROR: Cannot read %1: %2").arg(qsPath, reason));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (!document.isObject())
        return setError(codes::Failed, QStringLiteral("ERROR: %1 is not a JSON object: %2")
                                           .arg(qsPath, parseError.errorString()));
    const QJsonObject root = document.object();
    // An absent or non-numeric version becomes -1 and falls to the general format refusal below.
    // Only a number above the supported one, such as 2, is reported as a newer format.
    const int version = root.value(QStringLiteral("schemaVersion")).toInt(-1);
    if (version > EditSchemaVersion)
        return setError(codes::NewerFormat, QStringLiteral("ERROR: %1: schemaVersion %2 is newer than supported (%3)")
                                                .arg(qsPath, QString::number(version),
                                                     QString::number(EditSchemaVersion)));
    if (version != EditSchemaVersion || !root.value(QStringLiteral("edits")).isArray())
        return setError(codes::Failed, QStringLiteral("ERROR: %1: needs \"schemaVersion\": %2 and an \"edits\" array")
                                           .arg(qsPath, QString::number(EditSchemaVersion)));
    const QDir base = QFileInfo(qsPath == QLatin1String("-") ? QStringLiteral(".") : qsPath).absoluteDir();
    const QJsonArray edits = root.value(QStringLiteral("edits")).toArray();
    for (int n = 0; n < edits.size(); ++n) {
        // An entry that is not an object turns into an empty one, so its op is empty and it is
        // refused at the end of the chain.
        const QJsonObject edit = edits.at(n).toObject();
        const QString op = edit.value(QStringLiteral("op")).toString();
        // Prefixes the reason with the edit file, the edit's position counted from 0, and its op.
        auto refuse = [&](int code, const QString &why) {
            return setError(code, QStringLiteral("ERROR: %1: edit %2 (%3): %4")
                                      .arg(qsPath, QString::number(n), printable(op), why));
        };
        // remove(), replace() and add() have already recorded a message starting with "ERROR: ",
        // seven characters that are cut so the prefix appears once: "ERROR: --index 9: no such
        // item" becomes "ERROR: e.json: edit 0 (remove): --index 9: no such item".
        auto fromFailure = [&](int code) {
            return refuse(code, errorText().startsWith(QLatin1String("ERROR: ")) ? errorText().mid(7) : errorText());
        };
        // On false the error is already recorded in full, so callers return errorCode() directly;
        // fromFailure would add the file and edit a second time. The same holds for dataOf.
        auto selector = [&](ZR_ITEM_SELECTOR &out) {
            QString why;
            const bool byIndex = edit.contains(QStringLiteral("index"));
            const QJsonValue value = edit.value(byIndex ? QStringLiteral("index") : QStringLiteral("item"));
            // A JSON number is written without exponent or decimals so that it passes through the
            // same parser as command-line text; a string such as "0x10" works too. With neither
            // key present the text is empty and is refused.
            const QString given = value.isDouble() ? QString::number(value.toDouble(), 'f', 0) : value.toString();
            if (!ZR_ITEM_SELECTOR::parse(byIndex ? ZR_ITEM_SELECTOR::Kind::Index : ZR_ITEM_SELECTOR::Kind::Item,
                                         given, out, why)) {
                refuse(codes::BadValue, why);
                return false;
            }
            return true;
        };
        auto dataOf = [&](const QString &key, QByteArray &data) {
            const QString file = edit.value(key).toString();
            if (file.isEmpty()) {
                refuse(codes::Missing, QStringLiteral("\"%1\" names no file").arg(key));
                return false;
            }
            QString why;
            // Relative names are taken from the edit file's folder, not the working directory:
            // /a/e.json naming x.bin reads /a/x.bin. An absolute name is used unchanged, and "-"
            // must bypass the join to keep meaning standard input.
            const QString path = file == QLatin1String("-") ? file : base.filePath(file);
            const int code = readData(path, data, why);
            if (code != 0) {
                refuse(code, QStringLiteral("%1: %2").arg(path, why));
                return false;
            }
            return true;
        };

        if (op == QLatin1String("remove")) {
            ZR_ITEM_SELECTOR which;
            if (!selector(which))
                return errorCode();
            if (remove({which}) != 0)
                return fromFailure(errorCode());
        } else if (op == QLatin1String("replace")) {
            ZR_ITEM_SELECTOR which;
            QByteArray data;
            // The selector is checked first, so a bad one is refused without reading the data file
            // or using up standard input.
            if (!selector(which) || !dataOf(QStringLiteral("data"), data))
                return errorCode();
            const QString mode = edit.value(QStringLiteral("scrambling")).toString(QStringLiteral("keep"));
            Scrambling scrambling = Scrambling::Keep;
            if (mode == QLatin1String("plain"))
                scrambling = Scrambling::Plain;
            else if (mode == QLatin1String("scrambled"))
                scrambling = Scrambling::Scrambled;
            else if (mode != QLatin1String("keep"))
                return refuse(codes::BadValue, QStringLiteral("\"scrambling\" is keep, plain or scrambled"));
            if (replace(which, data, scrambling) != 0)
                return fromFailure(errorCode());
        } else if (op == QLatin1String("add")) {
            QByteArray data;
            if (!dataOf(QStringLiteral("file"), data))
                return errorCode();
            if (data.isEmpty())
                return refuse(codes::Failed, QStringLiteral("the file to add is empty"));
            ZR_ADD_STEP step;
            // The add-file command's rules: type 50, 52 or 100 to 254
            // (251 when absent), a name of at most 16 characters in 16
            // bytes (the file's name when absent), a container unwrapped.
            const QJsonValue typeValue = edit.value(QStringLiteral("type"));
            // The default stands only when the key is absent. The two checks that follow give
            // different codes: 256 is not a valid number here (BadValue), while 255 is a number
            // but outside the permitted types (Failed).
            quint32 type = 251;
            if (!typeValue.isUndefined()
                && !parseNumber(typeValue.isDouble() ? QString::number(typeValue.toDouble(), 'f', 0)
                                                     : typeValue.toString(),
                                255, type))
                return refuse(codes::BadValue, QStringLiteral("\"type\" must be a number from 0 to 255"));
            if (type != TypeReserve && type != 52 && (type < 100 || type > 254))
                return refuse(codes::Failed, QStringLiteral("type %1 is not 50, 52 or 100 to 254").arg(type));
            step.type = quint8(type);
            step.name = edit.value(QStringLiteral("name")).toString(QFileInfo(edit.value(QStringLiteral("file")).toString()).fileName());
            // Both limits are needed because characters and UTF-8 bytes differ: nine two-byte
            // letters are only 9 characters but 18 bytes, and do not fit.
            if (step.name.isEmpty() || step.name.size() > 16 || step.name.toUtf8().size() > HeadNameSize)
                return refuse(codes::Failed, QStringLiteral("the name \"%1\" does not fit 16 characters in 16 bytes")
                                                 .arg(printable(step.name)));
            step.noEncrypt = edit.value(QStringLiteral("noenc")).toBool(false);
            step.overwrite = edit.value(QStringLiteral("overwrite")).toBool(false);
            if (type == TypeReserve) {
                // Read as a double because toInt() cannot return values above 2147483647, while an
                // unsigned 32-bit address may be larger; a double holds each 32-bit integer
                // exactly.
                step.reserveAddress = quint32(edit.value(QStringLiteral("reserveAddress")).toDouble(0));
                step.reserveSize = quint32(edit.value(QStringLiteral("reserveSize")).toDouble(0));
                step.reserveName = edit.value(QStringLiteral("reserveName")).toString();
                if (step.reserveAddress == 0 || step.reserveSize == 0 || step.reserveName.isEmpty()
                    || step.reserveName.toUtf8().size() > HeadReserveNameSize)
                    return refuse(codes::Failed, QStringLiteral("type 50 needs reserveAddress and reserveSize "
                                                                "other than 0 and a reserveName of 1 to 12 bytes"));
            }
            zr_fv container;
            // A nonzero result is no error: the file is simply not a container and is added as it
            // is. Otherwise the payload replaces data and the version data travels separately in
            // the step, which is why step.data is set only afterwards.
            if (container.parse(data) == 0) {
                step.versionData = container.versionData();
                data = container.fileData();
            }
            step.data = data;
            if (add(step) != 0)
                return fromFailure(errorCode());
        } else {
            return refuse(codes::BadValue, QStringLiteral("\"op\" is remove, replace or add"));
        }
    }
    // Also reached with an empty edits array, which succeeds without changing anything.
    return 0;
}
