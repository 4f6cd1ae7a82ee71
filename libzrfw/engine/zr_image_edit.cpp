/*
 * Applies removals, replacements and additions to the zr_fw it refers to, and reads the inputs
 * they need. applyEditFile() reads a JSON document and hands it to applyEdits(), which first
 * checks each edit into a list of steps and then runs the steps in order through remove(),
 * replace() and add(). The first two resolve a selector to a place in the image and refuse what
 * the format does not allow; add() leaves the work to ZR_ADD_STEP. Failures are kept as a code and
 * a text in the zr_error base. One flag, shared by readInput() and openInput(), lets standard
 * input serve once.
 */
#include "zr_image_edit.h"

#include "zr_file.h"
#include "zr_fw_layout.h"
#include "zr_tool_codes.h"
#include "zr_strict_json.h"
#include "zr_view_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace zr_fw_layout;
namespace codes = zr_tool_codes;
using zr_view_io::printable;

namespace {

// Whether a canonical path is the folder itself or lies under it (the root
// folder "/" included).
bool liesWithin(const QString &path, const QString &folder)
{
    // Both paths must be canonical, since only their text is compared. The character after the
    // folder decides: with folder "/a/b" the path "/a/b/x" passes, while "/a/bc" has a "c" where a
    // slash is needed. Equal sizes end the test before at(), which would reach past the end.
    return path.startsWith(folder)
           && (path.size() == folder.size() || folder.endsWith(QLatin1Char('/'))
               || path.at(folder.size()) == QLatin1Char('/'));
}

// The edit file's format; a newer one is refused rather than half read.
constexpr int EditSchemaVersion = 1;

bool parseNumber(const QString &text, quint32 max, quint32 &value)
{
    bool ok = false;
    // Base 0 reads the prefix: "0x64" and "100" both give 100, while "010" is octal and gives 8.
    // Empty text, other text and overflow clear ok.
    const qulonglong number = text.trimmed().toULongLong(&ok, 0);
    if (!ok || number > max)
        return false;
    value = quint32(number);
    return true;
}

} // namespace

bool ZR_ITEM_SELECTOR::parse(Kind kind, const QString &qsText, ZR_ITEM_SELECTOR &out, QString &qsError)
{
    // Reset before any check, so a failed parse leaves the kind and the text given but no earlier
    // row, type or name.
    out = ZR_ITEM_SELECTOR();
    out.kind = kind;
    out.text = qsText;
    quint32 number = 0;
    if (kind == Kind::Index) {
        // Rows count from 0, so the highest is one less than the most heads an image can hold.
        if (!parseNumber(qsText, zr_fw_layout::MaxHeadCount - 1, number)) {
            qsError = QStringLiteral("--index must be a row number from 0 to 65534, not \"%1\"").arg(printable(qsText));
            return false;
        }
        out.row = int(number);
        return true;
    }
    // The first colon splits, so a name may hold more of them: "100:a:b" is type 100 and name
    // "a:b". A colon at the start has no type before it and one at the end has no name after it;
    // both are refused.
    const int colon = qsText.indexOf(QLatin1Char(':'));
    if (colon <= 0 || !parseNumber(qsText.left(colon), 255, number) || colon + 1 >= qsText.size()) {
        qsError = QStringLiteral("--item must be TYPE:NAME with TYPE from 0 to 255, not \"%1\"").arg(printable(qsText));
        return false;
    }
    out.type = quint8(number);
    out.name = qsText.mid(colon + 1);
    return true;
}

QString ZR_ITEM_SELECTOR::describe() const
{
    // Built from the parsed fields rather than from text, so a type given as 0x64 is shown as 100.
    return kind == Kind::Index ? QStringLiteral("--index %1").arg(row)
                               : QStringLiteral("--item %1:%2").arg(QString::number(type), printable(name));
}

// Keeps a reference only: the zr_fw must outlive this object, and the edits change it directly.
zr_image_edit::zr_image_edit(zr_fw &fwRef)
    : fw(fwRef)
{
}

qint64 zr_image_edit::maxDataSize()
{
    // With a 32-bit int this is 2147483583, so a size at the limit still fits an int when up to 64
    // bytes are added.
    return std::numeric_limits<int>::max() - 64;
}

// The code is the QFile error number when the open fails and codes::Failed for what goes wrong
// later.
int zr_image_edit::readData(const QString &qsPath, QByteArray &qbaData, QString &qsReason)
{
    QFile file;
    const bool opened = qsPath == QLatin1String("-") ? ZR_File::openStandardInput(file)
                                                       : (file.setFileName(qsPath), file.open(QIODevice::ReadOnly));
    if (!opened) {
        qsReason = file.errorString();
        return int(file.error());
    }
    // A regular file over the limit is refused before memory is spent on it. A pipe has no size to
    // compare, and a file may still grow, so the read below gets the limit as well.
    if (!file.isSequential() && file.size() > maxDataSize()) {
        qsReason = QStringLiteral("File too large: %1 bytes, at most %2 bytes can be held")
                       .arg(QString::number(file.size()), QString::number(maxDataSize()));
        return codes::Failed;
    }
    // Read to the end: pipes, FIFOs and kernel files report no size.
    switch (ZR_File::readToEnd(file, maxDataSize(), qbaData, qsReason)) {
    case ZR_File::StreamRead::TooLarge:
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

// The place is not valid when nothing matches; callers test isValid() before they use it.
zr_fw::ItemPlace zr_image_edit::find(const ZR_ITEM_SELECTOR &selector)
{
    if (selector.kind == ZR_ITEM_SELECTOR::Kind::Index)
        return fw.placeOfRow(selector.row);
    return fw.placeOfItem(selector.type, selector.name);
}

// All or nothing: each refusal returns before fw is changed. An empty list removes nothing and
// returns 0.
int zr_image_edit::remove(const QList<ZR_ITEM_SELECTOR> &selectors)
{
    // Every selector is resolved before anything is removed, so rows and
    // names all refer to the image as it stands.
    QList<zr_fw::ItemPlace> places;
    for (const ZR_ITEM_SELECTOR &selector : selectors) {
        const QVector<ZR_FW_DECODED_HEAD> &rows = fw.decoded().heads;
        // A row past the end of the table fails the size test before at() is reached, and is then
        // reported as missing through find().
        const bool tail = (selector.kind == ZR_ITEM_SELECTOR::Kind::Index && selector.row < rows.size()
                           && rows.at(selector.row).view.type == TypeTail)
                          || (selector.kind == ZR_ITEM_SELECTOR::Kind::Item && selector.type == TypeTail);
        if (tail)
            return setError(codes::Failed,
                            QStringLiteral("ERROR: %1: the tail record cannot be removed").arg(selector.describe()));
        const zr_fw::ItemPlace place = find(selector);
        if (!place.isValid())
            return setError(codes::Missing, QStringLiteral("ERROR: %1: no such item").arg(selector.describe()));
        // Places are compared, not the selectors, since a row and a TYPE:NAME can lead to the same
        // item. Without this the second removal would hit whatever had moved into that place.
        for (const zr_fw::ItemPlace &other : qAsConst(places)) {
            if (other.extended == place.extended && other.listIndex == place.listIndex)
                return setError(codes::Failed,
                                QStringLiteral("ERROR: %1: this item is selected twice").arg(selector.describe()));
        }
        places.append(place);
    }
    // From the back, so that the places still hold.
    std::sort(places.begin(), places.end(), [](const zr_fw::ItemPlace &a, const zr_fw::ItemPlace &b) {
        // Extended places come first, then file items, each by falling index: extended 3, extended
        // 0, file 5, file 2. Taking out file 5 leaves file 2 where it is; the other way round,
        // file 5 would have become file 4.
        return a.extended != b.extended ? a.extended : a.listIndex > b.listIndex;
    });
    for (const zr_fw::ItemPlace &place : qAsConst(places))
        fw.removeItemAt(place);
    i32Removed += places.size();
    return 0;
}

// The data is exchanged only after the selector, the size and the scrambling choice have all
// passed, so a refused replacement leaves the item as it was.
int zr_image_edit::replace(const ZR_ITEM_SELECTOR &selector, const ZR_ITEM_DATA &data, Scrambling scrambling)
{
    const QVector<ZR_FW_DECODED_HEAD> &rows = fw.decoded().heads;
    const bool tailRow = selector.kind == ZR_ITEM_SELECTOR::Kind::Index && selector.row < rows.size()
                         && rows.at(selector.row).view.type == TypeTail;
    if (tailRow || (selector.kind == ZR_ITEM_SELECTOR::Kind::Item && selector.type == TypeTail))
        return setError(codes::Failed,
                        QStringLiteral("ERROR: %1: the tail record is made anew, it cannot be replaced")
                            .arg(selector.describe()));
    const zr_fw::ItemPlace place = find(selector);
    if (!place.isValid())
        return setError(codes::Missing, QStringLiteral("ERROR: %1: no such item").arg(selector.describe()));
    // This limit is for data held in memory. Data that stays in a file is read only while the
    // image is written, and may be larger.
    if (!data.inFile() && data.length() > maxDataSize())
        return setError(codes::Failed, QStringLiteral("ERROR: %1: the data is larger than %2 bytes")
                                           .arg(selector.describe(), QString::number(maxDataSize())));
    if (place.extended) {
        if (scrambling == Scrambling::Scrambled)
            return setError(codes::Failed, QStringLiteral("ERROR: %1: extended items are always stored plain")
                                               .arg(selector.describe()));
        fw.replaceDataAt(place, data);
        ++i32Replaced;
        return 0;
    }
    // A copy, taken before the data changes: its type steers the choices below, and
    // setFileItemNoEnc() is given it afterwards.
    const ZR_PACKAGE_FILE_ITEM item = fw.itemAt(place);
    // Only Keep is accepted for these types; an explicit choice is refused rather than silently
    // dropped.
    if (isChipRuleType(item.type) && scrambling != Scrambling::Keep)
        return setError(codes::Failed,
                        QStringLiteral("ERROR: %1: type %2 is scrambled or plain by the chip name, not by choice")
                            .arg(selector.describe(), QString::number(item.type)));
    fw.replaceDataAt(place, data);
    // Here the choice goes into the attribute instead of the flag set in the other branch. The
    // largest quint32 stands for the whole data because it is cut to the stored size on writing:
    // with 5000 stored bytes it ends as 5000.
    if (item.type == TypePartialRun) {
        // The run length is the item's attribute: kept (the writer cuts it
        // to the new stored size), none, or the whole data.
        if (scrambling == Scrambling::Plain)
            fw.setAttributeAt(place, 0);
        else if (scrambling == Scrambling::Scrambled)
            fw.setAttributeAt(place, std::numeric_limits<quint32>::max());
    } else if (scrambling != Scrambling::Keep) {
        fw.setFileItemNoEnc(item, scrambling == Scrambling::Plain);
    }
    ++i32Replaced;
    return 0;
}

int zr_image_edit::add(const ZR_ADD_STEP &step)
{
    ZR_ADD_STEP::Stage stage = ZR_ADD_STEP::Stage::None;
    const int result = step.apply(fw, &stage);
    // Looked at before the code, because an overwriting addition that finds nothing to take out
    // needs a text of its own.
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

namespace {

using zr_strict_json::Object;

// One edit of an edit file, checked, its data not yet read.
struct EditStep
{
    enum class Op { Remove, Replace, Add };
    Op op = Op::Remove;
    QString opText;
    ZR_ITEM_SELECTOR selector;
    // Kept beside dataPath because an addition without a "name" is named after the path as given,
    // not after the file a link leads to.
    QString givenPath; // as the edit file gives it
    QString dataPath;  // the file it reads, resolved; "-" for standard input
    zr_image_edit::Scrambling scrambling = zr_image_edit::Scrambling::Keep;
    ZR_ADD_STEP add;  // an addition, without its data
};

// A type as the edit file may give it: an integer, or a text in decimal or
// 0x hexadecimal (no sign, no blanks, no octal).
bool typeOf(Object &edit, quint32 &type)
{
    // An absent member is no error: type keeps the value the caller put in, which is 251 for an
    // addition.
    const nlohmann::json *value = edit.member("type");
    if (!value)
        return true;
    if (!value->is_string()) {
        qint64 number = 0;
        if (!edit.integer("type", true, 0, 255, number))
            return false;
        type = quint32(number);
        return true;
    }
    QString text;
    QString why;
    if (!zr_strict_json::textOf(*value, text, why))
        return edit.refuse("type", why);
    // The pattern comes first because base 0 below would read "064" as octal 52. "300" matches the
    // pattern and is caught by the range test after it.
    static const QRegularExpression form(QStringLiteral("^(?:0|[1-9][0-9]{0,2}|0[xX][0-9a-fA-F]{1,2})$"));
    bool ok = form.match(text).hasMatch();
    const uint number = ok ? text.toUInt(&ok, 0) : 0;
    if (!ok || number > 255)
        return edit.refuse("type", QStringLiteral("\"%1\" is not a type from 0 to 255 in decimal or 0x")
                                       .arg(printable(text)));
    type = number;
    return true;
}

// Takes exactly one of the two keys and passes it to ZR_ITEM_SELECTOR::parse(), so that the edit
// file and the command options follow the same rules. refuse() yields false, which lets it stand
// as the last operand of the returns below.
bool selectorOf(Object &edit, ZR_ITEM_SELECTOR &selector)
{
    const bool byItem = edit.has("item");
    const bool byIndex = edit.has("index");
    if (byItem && byIndex)
        return edit.refuse("index", QStringLiteral("an edit selects by \"item\" or by \"index\", not both"));
    if (!byItem && !byIndex)
        return edit.refuse("item", QStringLiteral("is missing (or \"index\")"));
    QString why;
    if (byIndex) {
        qint64 row = 0;
        if (!edit.integer("index", true, 0, MaxHeadCount - 1, row))
            return false;
        return ZR_ITEM_SELECTOR::parse(ZR_ITEM_SELECTOR::Kind::Index, QString::number(row), selector, why)
               || edit.refuse("index", why);
    }
    QString text;
    if (!edit.text("item", true, text))
        return false;
    return ZR_ITEM_SELECTOR::parse(ZR_ITEM_SELECTOR::Kind::Item, text, selector, why) || edit.refuse("item", why);
}

} // namespace

int zr_image_edit::readInput(const QString &qsPath, QByteArray &qbaData, QString &qsReason)
{
    if (qsPath == QLatin1String("-")) {
        // A second read would find the stream at its end and take 0 bytes
        // as the data.
        if (bStandardInputRead) {
            qsReason = QStringLiteral("standard input was read already in this run");
            return codes::Failed;
        }
        // Set before the read, so a read that fails uses up the stream too. openInput() tests the
        // same flag.
        bStandardInputRead = true;
    }
    return readData(qsPath, qbaData, qsReason);
}

int zr_image_edit::openInput(const QString &qsPath, ZR_ITEM_DATA &data, QString &qsReason)
{
    const bool standardInput = qsPath == QLatin1String("-");
    if (standardInput) {
        if (bStandardInputRead) {
            qsReason = QStringLiteral("standard input was read already in this run");
            return codes::Failed;
        }
        bStandardInputRead = true;
    }
    // Holds the open's own error number, if there is one; failures without a number become
    // codes::Failed below.
    int openError = 0;
    switch (ZR_ADD_STEP::openData(qsPath, standardInput, qsOutput, data, qsReason, &openError)) {
    case ZR_ADD_STEP::Opened::TooLarge:
        // The limit named is that of a whole image, not maxDataSize(), as this data need not fit
        // in memory.
        qsReason = QStringLiteral("File too large: %1, at most %2 bytes fit an image")
                       .arg(qsReason, QString::number(zr_fw::maxImageSize(false)));
        return codes::Failed;
    case ZR_ADD_STEP::Opened::Failed:
        return openError != 0 ? openError : codes::Failed;
    case ZR_ADD_STEP::Opened::Ok:
        break;
    }
    return 0;
}

int zr_image_edit::applyEditFile(const QString &qsPath, const QString &qsRoot)
{
    // Passed on so that no edit in the document can name "-" for its data: the document has used
    // up that stream.
    const bool fromStandardInput = qsPath == QLatin1String("-");
    QByteArray text;
    QString reason;
    const int read = readInput(qsPath, text, reason);
    if (read != 0)
        return setError(read, QStringLiteral("ERROR: Cannot read %1: %2").arg(qsPath, reason));
    // Paths are relative to the edit file's folder.
    const QDir base = QFileInfo(fromStandardInput ? QStringLiteral(".") : qsPath).absoluteDir();
    return applyEdits(text, qsPath, base.absolutePath(), qsRoot, fromStandardInput);
}

// Works in two passes. The first checks form, paths and head count and fills steps without
// touching fw; the second opens the data and applies the steps in array order. A failure in the
// second pass returns at once, with the edits before it already made in fw.
int zr_image_edit::applyEdits(QByteArray text, const QString &qsName, const QString &qsBase, const QString &qsRoot,
                              bool bFromStandardInput)
{
    auto refuse = [&](int code, const QString &why) {
        if (qsName.isEmpty())
            return setError(code, QStringLiteral("ERROR: %1").arg(why));
        return setError(code, QStringLiteral("ERROR: %1: %2").arg(qsName, why));
    };
    QString reason;

    nlohmann::json document;
    if (!zr_strict_json::parse(text, document, reason))
        return refuse(codes::Failed, reason);
    text.clear();
    Object root(document, QString());
    qint64 version = 0;
    // The version first: a newer file may well hold keys this one does not know.
    if (!root.isObject())
        return refuse(codes::Failed, QStringLiteral("must be a JSON object with \"schemaVersion\": %1 and an "
                                                    "\"edits\" array")
                                         .arg(EditSchemaVersion));
    // Open towards the top, so that version 2 reaches the next test and gets codes::NewerFormat,
    // while 0 or a missing version is a plain failure here.
    if (!root.integer("schemaVersion", true, 1, std::numeric_limits<qint64>::max(), version))
        return refuse(codes::Failed, root.problem());
    if (version > EditSchemaVersion)
        return refuse(codes::NewerFormat, QStringLiteral("schemaVersion %1 is newer than supported (%2)")
                                              .arg(QString::number(version), QString::number(EditSchemaVersion)));
    if (!root.onlyKeys({"schemaVersion", "edits"}))
        return refuse(codes::Failed, root.problem());
    const nlohmann::json *edits = root.member("edits");
    if (!edits || !edits->is_array())
        return refuse(codes::Failed, QStringLiteral("edits: must be an array, not %1")
                                         .arg(edits ? zr_strict_json::kindOf(*edits) : QStringLiteral("missing")));

    // Paths are relative to the base folder and stay inside the root (that
    // folder unless another is named): a recipe from elsewhere reads no
    // file beside it, not through a link either.
    const QDir base(qsBase);
    const QString rootGiven = qsRoot.isEmpty() ? base.absolutePath() : qsRoot;
    // Links are resolved in the root as in each data path; otherwise a root reached through a link
    // would seem to hold none of its own files. The result is empty when the root does not exist.
    const QString rootPath = QFileInfo(rootGiven).canonicalFilePath();
    if (rootPath.isEmpty() || !QFileInfo(rootPath).isDir())
        return setError(codes::Failed, QStringLiteral("ERROR: %1 is not a folder").arg(rootGiven));
    // Records which edit claims standard input during the checks, when nothing has been read from
    // it for an edit yet.
    bool standardInputTaken = bFromStandardInput || bStandardInputRead;

    // Every edit is checked, and the head count bounded, before any data
    // is read.
    QVector<EditStep> steps;
    // Capped, so that a huge array does not claim memory for all its edits up front; the list
    // still grows if more steps pass.
    steps.reserve(int(qMin<std::size_t>(edits->size(), std::size_t(MaxHeadCount) + 1)));
    // One head for each file item and extended item and one for the tail: 3 file items and 1
    // extended item start at 5. A removal takes one off, and an addition puts one on unless it
    // replaces an item.
    qint64 leastHeads = qint64(fw.fileItemCount()) + fw.extendedItemCount() + 1;
    for (std::size_t n = 0; n < edits->size(); ++n) {
        const QString where = QStringLiteral("edits[%1]").arg(QString::number(n));
        Object edit(edits->at(n), where);
        EditStep step;
        int fileError = 0; // a file that cannot be opened: its error number is the code
        // Resolves the path under key into step.dataPath, or records the problem in edit and
        // returns false. The containment test has to come after the file is found, because only an
        // existing path can have its links resolved.
        auto pathOf = [&](const char *key) {
            QString given;
            if (!edit.text(key, true, given))
                return false;
            if (given.isEmpty())
                return edit.refuse(key, QStringLiteral("names no file"));
            step.givenPath = given;
            if (given == QLatin1String("-")) {
                if (standardInputTaken)
                    return edit.refuse(key, QStringLiteral("standard input serves once in a run, and %1")
                                                .arg(bFromStandardInput ? QStringLiteral("the edit file came from it")
                                                                       : QStringLiteral("an earlier edit reads it")));
                standardInputTaken = true;
                step.dataPath = given;
                return true;
            }
            // filePath() leaves an absolute path as it is, so such a path meets the same tests and
            // passes when it lies inside the root.
            const QString path = base.filePath(given);
            const QString target = QFileInfo(path).canonicalFilePath();
            if (target.isEmpty()) {
                // canonicalFilePath() gives no reason when it comes back empty. The open is tried
                // for its error number and text, which become the code and the message.
                QFile missing(path);
                missing.open(QIODevice::ReadOnly);
                fileError = int(missing.error());
                return edit.refuse(key, QStringLiteral("%1: %2").arg(printable(given), missing.errorString()));
            }
            if (!liesWithin(target, rootPath))
                return edit.refuse(key, QStringLiteral("%1 lies outside %2 (--root names another folder)")
                                            .arg(printable(given), printable(rootPath)));
            if (QFileInfo(target).isDir())
                return edit.refuse(key, QStringLiteral("%1 names a folder, not a file").arg(printable(given)));
            step.dataPath = target;
            return true;
        };

        QString op;
        // A refusal inside this chain leaves its text in edit.problem(), and the test after the
        // chain turns it into the error. That is why several results are dropped here.
        if (!edit.isObject())
            edit.onlyKeys({});
        else if (edit.text("op", true, op)) {
            step.opText = op;
            if (op == QLatin1String("remove")) {
                step.op = EditStep::Op::Remove;
                if (edit.onlyKeys({"op", "item", "index"}) && selectorOf(edit, step.selector))
                    --leastHeads;
            } else if (op == QLatin1String("replace")) {
                step.op = EditStep::Op::Replace;
                QString mode = QStringLiteral("keep");
                if (edit.onlyKeys({"op", "item", "index", "data", "scrambling"}) && selectorOf(edit, step.selector)
                    && pathOf("data") && edit.text("scrambling", false, mode)) {
                    if (mode == QLatin1String("plain"))
                        step.scrambling = Scrambling::Plain;
                    else if (mode == QLatin1String("scrambled"))
                        step.scrambling = Scrambling::Scrambled;
                    else if (mode != QLatin1String("keep"))
                        edit.refuse("scrambling", QStringLiteral("\"%1\" is not keep, plain or scrambled").arg(printable(mode)));
                }
            } else if (op == QLatin1String("add")) {
                step.op = EditStep::Op::Add;
                ZR_ADD_STEP &add = step.add;
                // Used when the edit names no type; it lies in the range of 100 to 254 accepted
                // below.
                quint32 type = 251;
                QString name;
                if (edit.onlyKeys({"op", "file", "type", "name", "noenc", "overwrite", "reserveAddress", "reserveSize",
                                   "reserveName"})
                    && pathOf("file") && typeOf(edit, type) && edit.flag("noenc", false, add.noEncrypt)
                    && edit.flag("overwrite", false, add.overwrite)) {
                    // The add-file command's rules: type 50, 52 or 100 to
                    // 254, a name of at most 16 characters in 16 bytes (the
                    // file's name when absent).
                    add.type = quint8(type);
                    if (type != TypeReserve && type != 52 && (type < 100 || type > 254)) {
                        edit.refuse("type", QStringLiteral("%1 is not 50, 52 or 100 to 254").arg(type));
                    } else if (!edit.has("name") || edit.text("name", true, add.name)) {
                        // Names are taken as zr_infuse takes its options:
                        // blanks at either end are dropped.
                        add.name = edit.has("name") ? add.name.trimmed() : QFileInfo(step.givenPath).fileName();
                        if (add.name.isEmpty()) {
                            edit.refuse("name", QStringLiteral("is empty"));
                        } else if (add.name.size() > HeadNameSize
                            || add.name.toUtf8().size() > HeadNameSize) {
                            // Characters and bytes are both counted: nine two-byte letters are 9
                            // characters but 18 bytes, and are refused.
                            edit.refuse("name", QStringLiteral("\"%1\" does not fit 16 characters in 16 bytes")
                                                    .arg(printable(add.name)));
                        } else if (type == TypeReserve) {
                            add.reserveAddress = 0;
                            add.reserveSize = 0;
                            if (edit.u32("reserveAddress", true, add.reserveAddress)
                                && edit.u32("reserveSize", true, add.reserveSize)
                                && edit.text("reserveName", true, add.reserveName)) {
                                // Trimmed before it is measured, so a name made of blanks counts
                                // as empty.
                                add.reserveName = add.reserveName.trimmed();
                                if (add.reserveAddress == 0)
                                    edit.refuse("reserveAddress", QStringLiteral("must not be 0"));
                                else if (add.reserveSize == 0)
                                    edit.refuse("reserveSize", QStringLiteral("must not be 0"));
                                else if (add.reserveName.isEmpty() || add.reserveName.toUtf8().size() > HeadReserveNameSize)
                                    edit.refuse("reserveName", QStringLiteral("\"%1\" is not 1 to 12 bytes of UTF-8")
                                                                   .arg(printable(add.reserveName)));
                            }
                        } else {
                            // A key without effect on the given type is refused instead of being
                            // passed over.
                            const QString why = QStringLiteral("is for type 50 only");
                            if (edit.absent("reserveAddress", why) && edit.absent("reserveSize", why))
                                edit.absent("reserveName", why);
                        }
                    }
                }
                // An overwriting addition takes out the item it replaces, so the count stays the
                // same, but only for the types that replaces() reports. After a failed check the
                // count no longer matters, as the problem is returned next.
                if (!add.overwrite || !ZR_ADD_STEP::replaces(add.type))
                    ++leastHeads;
            } else {
                edit.refuse("op", QStringLiteral("\"%1\" is not remove, replace or add").arg(printable(op)));
            }
        }
        if (!edit.problem().isEmpty())
            return refuse(fileError != 0 ? fileError : codes::Failed, edit.problem());
        // Refused here, before any data is read: no later edit can bring
        // the count down far enough.
        if (leastHeads > MaxHeadCount)
            return refuse(codes::Failed, QStringLiteral("%1: the image would hold more than %2 file heads, the most "
                                                        "an image holds")
                                             .arg(where, QString::number(MaxHeadCount)));
        steps.append(step);
    }

    for (int n = 0; n < steps.size(); ++n) {
        EditStep &step = steps[n];
        auto failed = [&](int code, const QString &why) {
            return refuse(code, QStringLiteral("edits[%1] (%2): %3").arg(QString::number(n), step.opText, why));
        };
        auto fromFailure = [&](int code) {
            // The text from remove(), replace() or add() starts with "ERROR: ", 7 characters, and
            // refuse() puts that in front again. Uncut, a message would read "ERROR: edits.json:
            // edits[2] (remove): ERROR: --index 9: no such item".
            return failed(code, errorText().startsWith(QLatin1String("ERROR: ")) ? errorText().mid(7) : errorText());
        };
        auto dataOf = [&](ZR_ITEM_DATA &data) {
            QString why;
            const int code = openInput(step.dataPath, data, why);
            if (code != 0)
                failed(code, QStringLiteral("%1: %2").arg(printable(step.dataPath), why));
            return code == 0;
        };

        switch (step.op) {
        case EditStep::Op::Remove:
            // One selector at a time, so a TYPE:NAME is looked up in the image as the edits before
            // this one left it.
            if (remove({step.selector}) != 0)
                return fromFailure(errorCode());
            break;
        case EditStep::Op::Replace: {
            ZR_ITEM_DATA data;
            if (!dataOf(data))
                return errorCode();
            if (replace(step.selector, data, step.scrambling) != 0)
                return fromFailure(errorCode());
            break;
        }
        case EditStep::Op::Add: {
            ZR_ITEM_DATA data;
            if (!dataOf(data))
                return errorCode();
            if (data.isEmpty())
                return failed(codes::Failed, QStringLiteral("the file to add is empty"));
            // A version-tagged container adds its payload and its version item.
            step.add.data = data;
            ZR_ADD_STEP::unwrap(step.add.data, step.add.versionData);
            data.clear();
            const int added = add(step.add);
            // Released whether or not the addition worked, so that finished steps in the list do
            // not hold on to their data.
            step.add.data.clear();
            step.add.versionData.clear();
            if (added != 0)
                return fromFailure(errorCode());
            break;
        }
        }
    }
    return 0;
}
