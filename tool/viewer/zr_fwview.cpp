/*
 * Runs the commands of a console tool that lists, checks, compares, edits and rebuilds images made
 * of typed, named items. toolMain takes the command word, dispatchCommand picks the method for it,
 * and that method calls parseCommand first, which also creates the progress display used later.
 * Commands that need a readable image get it from readImage; edited or packed ones leave through
 * fw.package() and then writeImage. fail prints a message and returns its code, so the code
 * travels back up as the exit status. asJson and dataOnStandardOutput decide whether a line goes
 * to standard output or standard error, so they must be set before the messages they govern.
 */
#include "zr_fwview.h"

#include "zr_container_unwrap.h"
#include "zr_fw.h"
#include "zr_fw_sink.h"
#include "zr_fw_source.h"
#include "zr_image_diff.h"
#include "zr_image_edit.h"
#include "zr_image_folder.h"
#include "zr_image_listing.h"
#include "zr_item_extract.h"
#include "zr_output_file.h"
#include "zr_progress.h"
#include "zr_view_io.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <memory>

namespace {

// Both spellings belong to one option, so optionValue asked for "o" also sees --output: "-o a
// --output b" yields two values and is refused as repeated.
QCommandLineOption outputOption()
{
    return QCommandLineOption(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Output file."), QStringLiteral("file"));
}

// "-" names the process's standard output; "/dev/stdout" and its kin lead
// there too, and the tool's lines must not mix into the data either way.
bool isStandardOutput(const QString &qsPath)
{
    return ZR_OutputFile::isStandardOutput(qsPath);
}

// For messages only. A file really called "-" has to be given as "./-", so the bare dash can be
// reworded here without ambiguity.
QString shownOutput(const QString &qsPath)
{
    return qsPath == QLatin1String("-") ? QStringLiteral("standard output") : qsPath;
}

// Only the exact name "-" takes the StandardOutput form; /dev/stdout goes to the path constructor
// like a file name. The caller owns the result, and extractItem still has to open() it before
// writing.
std::unique_ptr<ZR_OutputFile> outputFor(const QString &qsPath)
{
    if (qsPath == QLatin1String("-"))
        return std::make_unique<ZR_OutputFile>(ZR_OutputFile::StandardOutput());
    return std::make_unique<ZR_OutputFile>(qsPath);
}

} // namespace

ZR_FwView::ZR_FwView(int &argc, char **argv)
    : ZR_Console(argc, argv)
{
}

// Defined here, where zr_progress.h is included: a std::unique_ptr can delete its ZR_Progress only
// where that type is complete.
ZR_FwView::~ZR_FwView() = default;

// The callback looks progress up through this at each call, so without a ZR_Progress the report is
// simply dropped. It captures this, so fw must not report after this object is gone; the commands
// keep their zr_fw as a local, which ends first.
void ZR_FwView::watchProgress(zr_fw &fw)
{
    fw.setProgress([this](qint64 done, qint64 total) {
        if (progress)
            progress->update(done, total);
    });
}

namespace {

// The pointers are not owned: they refer to string literals, which live as long as the program. A
// new command needs an entry in the table and a branch in dispatchCommand; without the entry its
// --help falls back to the whole usage text.
struct CommandUsage
{
    // Compared with the command word in commandUsage. The same word is tested in dispatchCommand,
    // so a rename has to touch both.
    const char *name;
    // Printed directly after the program name by commandUsage, so it has to begin with the command
    // word.
    const char *synopsis;
    const char *description;
};

// Each command's line of the usage text; "<command> --help" shows one.
const CommandUsage CommandUsages[] = {
    {"list", "list <image> [--json]", "header fields and one row per file head"},
    {"verify", "verify <image>", "run every check of the reader; name the one that fails"},
    {"extract", "extract <image> (--type N --name NAME | SELECTOR) -o FILE",
     "one item's data, unscrambled and without padding"},
    {"unwrap", "unwrap <container> -o PAYLOAD [--version-json FILE]",
     "payload and version information of a version-tagged file"},
    {"unpack", "unpack <image> <folder>", "every item as a file plus manifest.json"},
    {"pack", "pack <folder> -o <image>", "build an image from an unpacked folder"},
    {"remove", "remove <image> -o OUT SELECTOR...",
     "the image without the selected items (SELECTOR: --item TYPE:NAME or --index ROW of list)"},
    {"replace", "replace <image> -o OUT SELECTOR --data FILE [--plain | --scrambled]",
     "new data for one item, in its place, with its type, name and reserve fields"},
    {"edit", "edit <image> -o OUT EDITS.json [--root DIR]",
     "removals, replacements and additions from a file, applied in one pass"},
    {"diff", "diff <A> <B> [--json]",
     "what differs between two images: header fields, items changed, moved, added, removed"},
    {"help", "help", "this text (also --help, after a command: that command's usage)"},
};

// The synopsis, then the description from column 42 (on a line of its own
// when the synopsis is too long).
QString commandLine(const CommandUsage &command)
{
    // Two blanks, 39 columns and one more blank make the 42 columns before the description. "list
    // <image> [--json]" has 21 characters, so 18 blanks pad it.
    constexpr int SynopsisWidth = 39;
    const QString synopsis = QLatin1String(command.synopsis);
    const QString description = QLatin1String(command.description);
    // A synopsis of exactly 39 characters takes two lines as well. The second line starts with 2 +
    // 39 + 1 blanks, which puts its description under those of the short entries.
    if (synopsis.size() >= SynopsisWidth)
        return QStringLiteral("  %1\n  %2 %3\n").arg(synopsis, QString(SynopsisWidth, QLatin1Char(' ')), description);
    return QStringLiteral("  %1 %2\n").arg(synopsis.leftJustified(SynopsisWidth), description);
}

} // namespace

// arg() fills both %1 markers with the program name before the command lines are joined on, so
// nothing in the table can be taken for a marker. The exit codes are spelled out as text: a
// changed code has to be changed here too.
QString ZR_FwView::usage(const QString &qsProgram)
{
    QString commands;
    for (const CommandUsage &command : CommandUsages)
        commands += commandLine(command);
    return QStringLiteral("Usage: %1 <command> [arguments]\n"
                          "       %1 [<command>] --help | --version\n"
                          "\n"
                          "Commands:\n")
               .arg(qsProgram)
        + commands
        + QStringLiteral(
               "\n"
               "Exit codes: 0 success; -1 invalid image, container or manifest, or bad usage;\n"
               "-4 output not written in full; -19 missing argument or no such item;\n"
               "-20 invalid option value; -23 option given twice; -32 pack: duplicate item;\n"
               "-50 format newer than supported; a positive number: the file error of a file\n"
               "that cannot be opened or created. Output files are written completely or not at all;\n"
               "on a terminal, long work shows its progress on standard error (--no-progress: never);\n"
               "\"-o -\" writes the output of extract or unwrap to standard output.\n"
               "diff exits as cmp does: 0 the same, 1 different, 2 an error.\n");
}

// A linear search of the table. A word that is no command, such as "--help" given alone, matches
// no entry and gets the whole usage text instead.
QString ZR_FwView::commandUsage(const QString &qsProgram, const QString &qsCommand)
{
    for (const CommandUsage &command : CommandUsages) {
        if (qsCommand == QLatin1String(command.name))
            return QStringLiteral("Usage: %1 %2\n  %3\n")
                .arg(qsProgram, QLatin1String(command.synopsis), QLatin1String(command.description));
    }
    return usage(qsProgram);
}

// Returns the code it was given so that a caller can write "return fail(...)". The message is
// recorded as the object's error as well as printed; verifyImage later reads it back with
// errorText() for its JSON.
int ZR_FwView::fail(const QString &qsMessage, int i32Code)
{
    setError(i32Code, qsMessage);
    printLine(qsMessage);
    return i32Code;
}

// The way out for the tool's own one-line messages, good or bad. Data such as a listing or a diff
// must not come through here, because the flags below could turn it to standard error.
void ZR_FwView::printLine(const QString &qsText)
{
    // The progress line is ended first, or the message would land on the same terminal line. A
    // message before parseCommand, such as the one for an unknown command, finds no progress
    // object yet.
    if (progress)
        progress->finish();
    // Kept because printJsonResult uses the last line as "message" when the command's document has
    // none of its own.
    qsLastLine = qsText;
    // While the data goes to standard output, the tool's own lines must not
    // mix into it; with --json only the JSON goes there.
    if (dataOnStandardOutput || asJson)
        showErrorLine(qsText);
    else
        sendOutputLineMessage(qsText);
}

// clearShown is static, so this also works before a ZR_Progress exists. The stream is flushed at
// once, so the line keeps its place among other writes to stderr.
void ZR_FwView::showErrorLine(const QString &qsText)
{
    ZR_Progress::clearShown();
    QTextStream err(stderr, QIODevice::WriteOnly);
    err << qsText << QLatin1Char('\n');
    err.flush();
}

// Reports in two steps: what went wrong comes from error, and the reason behind it from the output
// object. The returned code is the one in error, so error must be set before the call.
int ZR_FwView::failOutput(const ZR_OutputFile &output, const zr_error &error)
{
    fail(error.errorText(), error.errorCode());
    showErrorReason(output.errorString());
    return error.errorCode();
}

void ZR_FwView::printJson(const QJsonObject &object)
{
    // Held until the command ends, when its result is known: standard
    // output gets exactly one document, whatever path the command took.
    pendingJson = object;
    jsonPending = true;
}

// Completes the held document, or starts an empty one for a command that failed before it had any.
// schemaVersion, ok and code are overwritten whatever the command put there; command and message
// are filled in only when absent.
void ZR_FwView::printJsonResult(const QString &qsCommand, int i32Result)
{
    QJsonObject root = jsonPending ? pendingJson : QJsonObject();
    root.insert(QStringLiteral("schemaVersion"), zr_view_io::JsonSchemaVersion);
    if (!root.contains(QStringLiteral("command")))
        root.insert(QStringLiteral("command"), qsCommand);
    root.insert(QStringLiteral("ok"), i32Result == CodeOk);
    root.insert(QStringLiteral("code"), i32Result);
    if (!root.contains(QStringLiteral("message")))
        root.insert(QStringLiteral("message"), qsLastLine);
    // Non-ASCII as \u escapes: the console's code page cannot spoil them.
    const QString text = QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            escaped += c;
        else
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    sendOutputMessage(escaped);
}

void ZR_FwView::printText(const QString &qsText)
{
    // With --json, standard output holds the document alone.
    if (asJson) {
        // Unlike printLine this adds no newline and leaves qsLastLine alone, so usage text does
        // not turn up as the "message" of the JSON document.
        ZR_Progress::clearShown();
        QTextStream err(stderr, QIODevice::WriteOnly);
        err << qsText;
        err.flush();
        return;
    }
    sendOutputMessage(qsText);
}

// Splits the line into command and arguments, runs the command, and only then prints the JSON
// document, because "ok" and "code" need the final result.
int ZR_FwView::toolMain()
{
    const QStringList arguments = localArguments();
    programName = QFileInfo(arguments.value(0, QStringLiteral("zr_fwview"))).completeBaseName();
    // --json anywhere on the line, before the command too.
    QStringList words = arguments.mid(1);
    // A plain search of the words, good enough for errors that come before the parser has run.
    // parseCommand later replaces it with the parser's own answer.
    asJson = words.contains(QStringLiteral("--json"));
    while (!words.isEmpty() && words.first() == QLatin1String("--json"))
        words.removeFirst();
    // value(0) gives an empty string when no words are left, which dispatchCommand treats as "no
    // command".
    const QString command = words.value(0);
    QStringList rest = words.mid(1);
    // Moves a leading --json behind the command: "--json list a.img" becomes command "list" with
    // "a.img --json". Without this parseCommand, which sees only these arguments, would set asJson
    // back to false.
    if (asJson && !rest.contains(QStringLiteral("--json")))
        rest.append(QStringLiteral("--json"));

    const int result = dispatchCommand(command, rest);
    // Where the data itself goes to standard output (-o -), it is the
    // output; diff's differences are its data only as text.
    if (asJson && (!dataOnStandardOutput || isDiff))
        printJsonResult(command.isEmpty() ? QStringLiteral("help") : command, result);
    return result;
}

int ZR_FwView::outputFailureCode(int i32Result) const
{
    // diff's statuses are cmp's: trouble is 2.
    if (isDiff)
        return zr_image_diff::ExitTrouble;
    return ZR_Console::outputFailureCode(i32Result);
}

// Returns the command's result as it stands. The names tested here have to agree with the
// CommandUsages table.
int ZR_FwView::dispatchCommand(const QString &command, const QStringList &rest)
{
    // --version and --help anywhere win over running a command; after a
    // command, --help shows that command's usage.
    for (const QString &argument : rest + QStringList{command}) {
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v")) {
            printText(QStringLiteral("%1 %2\n").arg(programName, QStringLiteral(ZR_VERSION)));
            return CodeOk;
        }
        // The first match wins, with the arguments looked at in order and the command word last.
        // So "list --help --version" shows the usage of list and not the version.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            printText(commandUsage(programName, command));
            return CodeOk;
        }
    }
    if (command == QLatin1String("help")) {
        printText(usage(programName));
        return CodeOk;
    }
    if (command == QLatin1String("list"))
        return listImage(rest);
    if (command == QLatin1String("verify"))
        return verifyImage(rest);
    if (command == QLatin1String("diff")) {
        // Set before diffImages runs, so that toolMain and outputFailureCode follow diff's rules
        // even if its arguments turn out to be wrong.
        isDiff = true;
        return diffImages(rest);
    }
    if (command == QLatin1String("extract"))
        return extractItem(rest);
    if (command == QLatin1String("unwrap"))
        return unwrapContainer(rest);
    if (command == QLatin1String("unpack"))
        return unpackImage(rest);
    if (command == QLatin1String("pack"))
        return packFolder(rest);
    if (command == QLatin1String("remove") || command == QLatin1String("replace")
        || command == QLatin1String("edit"))
        return editImage(command, rest);

    // An empty command gets the usage text without an error line; an unknown one gets both. The
    // word comes from the user, so it passes through printable() before it is shown.
    if (!command.isEmpty())
        printLine(QStringLiteral("ERROR: Unknown command \"%1\"").arg(zr_view_io::printable(command)));
    printText(usage(programName));
    return setError(CodeInvalid, QStringLiteral("no command"));
}

// Common first step of the commands. The caller adds its own options before the call, since
// parse() rejects those it does not know. On false the error has been printed and i32Result holds
// the exit code; on true there are exactly as many positional arguments as names, none of them
// empty, so callers may use at() unchecked.
bool ZR_FwView::parseCommand(QCommandLineParser &parser, const QStringList &arguments,
                                const QStringList &positionals, int &i32Result)
{
    // Makes a single dash before a word mean the long option, so "-type 3" is read as --type and
    // not as the letters t, y, p and e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(QCommandLineOption(QStringLiteral("no-progress"), QStringLiteral("Show no progress.")));
    parser.addOption(QCommandLineOption(QStringLiteral("json"), QStringLiteral("JSON output.")));
    // parse() takes its first entry as the program name and skips it. Without that entry the first
    // real argument would be lost.
    if (!parser.parse(QStringList{programName} + arguments)) {
        i32Result = fail(QStringLiteral("ERROR: %1 (see \"%2 help\")").arg(parser.errorText(), programName),
                         CodeInvalid);
        return false;
    }
    // Made only after a successful parse, because --no-progress decides whether it may show
    // anything. Methods that use progress without a null test rely on this line having run.
    progress = std::make_unique<ZR_Progress>(programName, !parser.isSet(QStringLiteral("no-progress")));
    // The parser knows an option from another option's value: in "-o --json" the word is a file
    // name, so asJson becomes false here.
    asJson = parser.isSet(QStringLiteral("json"));
    const QStringList given = parser.positionalArguments();
    if (given.size() < positionals.size()) {
        // The number of arguments given is also the index of the first one missing: "unpack a.img"
        // gives one, so positionals.at(1), "folder", is named.
        i32Result = fail(QStringLiteral("ERROR: Missing argument <%1> (see \"%2 help\")")
                             .arg(positionals.at(given.size()), programName),
                         CodeMissing);
        return false;
    }
    for (int i = 0; i < given.size() && i < positionals.size(); ++i) {
        if (given.at(i).isEmpty()) {
            i32Result = fail(QStringLiteral("ERROR: <%1> is empty: an empty path names no file").arg(positionals.at(i)),
                             CodeInvalid);
            return false;
        }
    }
    if (given.size() > positionals.size()) {
        // Only the first surplus argument is named; its index equals the number of arguments
        // expected.
        i32Result = fail(QStringLiteral("ERROR: Unexpected argument \"%1\"")
                             .arg(zr_view_io::printable(given.at(positionals.size()))),
                         CodeInvalid);
        return false;
    }
    return true;
}

// Reads an option that may be given at most once. On false the error has been printed and
// i32Result is set, and qsValue is left as it was.
bool ZR_FwView::optionValue(const QCommandLineParser &parser, const QString &qsName, bool bRequired,
                               QString &qsValue, int &i32Result)
{
    const QStringList values = parser.values(qsName);
    if (values.size() > 1) {
        i32Result = fail(QStringLiteral("ERROR: Option --%1 is given more than once").arg(qsName), CodeRepeated);
        return false;
    }
    if (values.isEmpty() && bRequired) {
        i32Result = fail(QStringLiteral("ERROR: Option --%1 is missing").arg(qsName), CodeMissing);
        return false;
    }
    // Refusing an empty value lets callers use isEmpty() on the result to mean "not given".
    if (!values.isEmpty() && values.first().isEmpty()) {
        i32Result = fail(QStringLiteral("ERROR: Option --%1 has an empty value").arg(qsName), CodeBadValue);
        return false;
    }
    // value(0) yields an empty string for an optional option that is absent.
    qsValue = values.value(0);
    return true;
}

// Returns 0 when the file can be opened, otherwise a code already reported. A missing path or a
// folder ends at the first test with CodeInvalid; a regular file that cannot be opened gives the
// positive QFile error. The file opened here is closed again on return.
int ZR_FwView::openInput(const QString &qsPath)
{
    if (!QFileInfo(qsPath).isFile())
        return fail(QStringLiteral("ERROR: %1 is not a file").arg(qsPath), CodeInvalid);
    // The reader gives any failure to open as an invalid image; a file that
    // cannot be opened keeps its file error as the code.
    QFile file(qsPath);
    if (!file.open(QIODevice::ReadOnly)) {
        const int code = int(file.error());
        fail(QStringLiteral("ERROR: Cannot read %1: %2").arg(qsPath, file.errorString()), code);
        showErrorReason(QStringLiteral("%1: %2").arg(qsPath, file.errorString()));
        return code;
    }
    return 0;
}

// Builds a report by hand so that a failed read is worded by the same verdict() as elsewhere in
// zr_image_listing. fw must be the object that failed, as its failure details and error text are
// read here.
int ZR_FwView::failImage(const QString &qsPath, const zr_fw &fw, int i32Result)
{
    ZR_IMAGE_REPORT report;
    report.path = qsPath;
    report.result = i32Result;
    report.failure = fw.readFailure();
    report.message = fw.errorText();
    return fail(zr_image_listing::verdict(report), i32Result);
}

// Opens the image into fw and, if asked, checks all its data. A non-zero result has already been
// reported, so callers just return it; they must not use fw's items then. Without bCheckAllData,
// damage inside an item can still surface later, while its bytes are copied.
int ZR_FwView::readImage(const QString &qsPath, zr_fw &fw, bool bCheckAllData)
{
    int result = openInput(qsPath);
    if (result != 0)
        return result;
    // Installed before openImage, so that opening the image can report its progress too.
    watchProgress(fw);
    result = fw.openImage(qsPath);
    if (result == 0 && bCheckAllData)
        result = fw.verifyData();
    if (result != 0) {
        return failImage(qsPath, fw, result);
    }
    return 0;
}

// Uses examine() and not readImage, because the report is shown even when the image has a fault:
// the exit code then carries the failure.
int ZR_FwView::listImage(const QStringList &arguments)
{
    QCommandLineParser parser;
    int result = 0;
    if (!parseCommand(parser, arguments, {QStringLiteral("image")}, result))
        return result;
    const QString path = parser.positionalArguments().at(0);

    if (const int openResult = openInput(path))
        return openResult;

    zr_fw fw;
    watchProgress(fw);
    const ZR_IMAGE_REPORT report = zr_image_listing::examine(fw, path);
    progress->finish();
    if (asJson)
        printJson(zr_image_listing::json(report));
    else
        sendOutputMessage(zr_image_listing::text(report));
    // The listing does not go through printLine, so the failure text is stored by hand for the
    // "message" of the JSON document.
    if (report.result != 0)
        qsLastLine = report.message;
    // Done for success too, so the recorded error matches the code returned.
    setError(report.result, report.message);
    return report.result;
}

int ZR_FwView::verifyImage(const QStringList &arguments)
{
    QCommandLineParser parser;
    int result = 0;
    if (!parseCommand(parser, arguments, {QStringLiteral("image")}, result))
        return result;
    const QString path = parser.positionalArguments().at(0);
    zr_fw fw;
    result = readImage(path, fw, true);
    // Prepared before the result is tested, so a failed image gets a full document as well.
    // errorText() is this object's own, set by fail inside readImage.
    if (asJson)
        printJson(zr_image_listing::verifyJson(path, result, fw.readFailure(), errorText()));
    if (result != 0)
        return result;
    printLine(QStringLiteral("OK: %1: %2 items, %3 extended items, %4 bytes")
                  .arg(path, QString::number(fw.fileItemCount()), QString::number(fw.extendedItemCount()),
                       QString::number(fw.imageSource()->size())));
    return CodeOk;
}

// Copies one item's data to the output. The item is chosen by --type with --name, or by one --item
// or --index; every check of the arguments comes before the image is read, and the item is located
// before the output is opened.
int ZR_FwView::extractItem(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption(QCommandLineOption(QStringLiteral("type"), QStringLiteral("Item type."), QStringLiteral("N")));
    parser.addOption(QCommandLineOption(QStringLiteral("name"), QStringLiteral("Item name."), QStringLiteral("NAME")));
    addSelectorOptions(parser);
    parser.addOption(outputOption());
    int result = 0;
    QString typeText;
    QString name;
    QString outPath;
    QList<ZR_ITEM_SELECTOR> selectors;
    // selectorsOf has to come before the two optionValue calls: --type and --name are required
    // only when no selector was given.
    if (!parseCommand(parser, arguments, {QStringLiteral("image")}, result)
        || !selectorsOf(parser, selectors, result)
        || !optionValue(parser, QStringLiteral("type"), selectors.isEmpty(), typeText, result)
        || !optionValue(parser, QStringLiteral("name"), selectors.isEmpty(), name, result)
        || !optionValue(parser, QStringLiteral("o"), true, outPath, result))
        return result;
    // Counts the ways of choosing. "--item 3:a --type 3" makes 1 + 1 = 2 and is refused, although
    // --type alone would be incomplete. The sum cannot be 0, because without a selector the calls
    // above have insisted on both --type and --name.
    if (selectors.size() + (typeText.isEmpty() && name.isEmpty() ? 0 : 1) != 1)
        return fail(QStringLiteral("ERROR: extract takes one item: --type and --name, or one selector"),
                    selectors.size() > 1 ? selectorCode(parser) : CodeInvalid);
    dataOnStandardOutput = isStandardOutput(outPath);
    uint type = 0;
    if (selectors.isEmpty()) {
        bool ok = false;
        // Base 0 follows C's prefixes: "0x10" is 16 and "010" is 8. The limit of 255 matters
        // because the value is cast to quint8 below, where 256 would turn into 0.
        type = typeText.toUInt(&ok, 0);
        if (!ok || type > 255)
            return fail(QStringLiteral("ERROR: --type must be a number from 0 to 255, not \"%1\"")
                            .arg(zr_view_io::printable(typeText)),
                        CodeBadValue);
    }

    // Only the heads are read here; the item's own bytes are checked as
    // they are written out, and no other item is read.
    const QString path = parser.positionalArguments().at(0);
    zr_fw fw;
    result = readImage(path, fw, false);
    if (result != 0)
        return result;

    // --item: the first item of that type and name, as the item editor
    // finds it; --index: the item of that row, whatever items before it
    // are called.
    zr_fw::ItemPlace place;
    if (!selectors.isEmpty()) {
        const ZR_ITEM_SELECTOR &selector = selectors.first();
        place = selector.kind == ZR_ITEM_SELECTOR::Kind::Index ? fw.placeOfRow(selector.row)
                                                               : fw.placeOfItem(selector.type, selector.name);
        if (!place.isValid())
            return fail(QStringLiteral("ERROR: %1: %2: no such item").arg(path, selector.describe()), CodeMissing);
        // Taken from the image, since --index says nothing of type or name and the closing line
        // shows both. A place has to be read through the accessor that matches its extended flag.
        type = place.extended ? fw.extItemAt(place).type : fw.itemAt(place).type;
        name = place.extended ? fw.extItemAt(place).name : fw.itemAt(place).name;
    } else {
        place = fw.placeOfItem(quint8(type), name);
        if (!place.isValid())
            return fail(QStringLiteral("ERROR: %1 holds no item of type %2 named \"%3\"")
                            .arg(path, QString::number(type), zr_view_io::printable(name)),
                        CodeMissing);
    }
    const std::unique_ptr<ZR_OutputFile> output = outputFor(outPath);
    zr_error error;
    if (!output->open()) {
        error.setError(output->errorCode(), QStringLiteral("ERROR: Cannot create %1").arg(output->errorString()));
        return failOutput(*output, error);
    }
    qint64 size = 0;
    result = zr_item_extract::toFile(fw, place, *output, error, &size);
    // CodeInvalid means the item's data failed while being read, so the input image is blamed;
    // other codes are the output's and are reported with its reason.
    if (result == CodeInvalid)
        return failImage(path, fw, result);
    if (result != 0)
        return failOutput(*output, error);
    printLine(QStringLiteral("Extracted type %1 \"%2\" (%3 bytes) to %4")
                  .arg(QString::number(type), zr_view_io::printable(name), QString::number(size),
                       zr_view_io::displayName(*output)));
    return CodeOk;
}

// Used by extract, remove and replace. Both options may be repeated as far as the parser is
// concerned; each command applies its own limit to the number of selectors.
void ZR_FwView::addSelectorOptions(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("item"), QStringLiteral("An item by type and name."),
                                        QStringLiteral("TYPE:NAME")));
    parser.addOption(QCommandLineOption(QStringLiteral("index"), QStringLiteral("An item by its row in list."),
                                        QStringLiteral("ROW")));
}

// Called when a command got too many selectors, or a selector together with --type or --name. Two
// --item give CodeRepeated; one --item with one --index gives CodeInvalid.
int ZR_FwView::selectorCode(const QCommandLineParser &parser)
{
    // One option given twice is a repeated option; --item with --index is
    // bad usage.
    return parser.values(QStringLiteral("item")).size() > 1 || parser.values(QStringLiteral("index")).size() > 1
               ? CodeRepeated
               : CodeInvalid;
}

// Appends to selectors and stops at the first malformed one, with the error printed and i32Result
// set. No selector at all is still true: whether one is needed is for the caller to decide.
bool ZR_FwView::selectorsOf(const QCommandLineParser &parser, QList<ZR_ITEM_SELECTOR> &selectors, int &i32Result)
{
    // In the order given on the command line.
    const QStringList items = parser.values(QStringLiteral("item"));
    const QStringList rows = parser.values(QStringLiteral("index"));
    // optionNames() lists options in command-line order with repeats, while values() is kept per
    // option, so one counter per option joins them. "--index 4 --item 3:a --index 7" takes
    // rows[0], items[0] and rows[1]. The names are matched as typed, so an alias for either option
    // would be skipped here.
    int nextItem = 0;
    int nextRow = 0;
    for (const QString &name : parser.optionNames()) {
        const bool byIndex = name == QLatin1String("index");
        if (!byIndex && name != QLatin1String("item"))
            continue;
        const QString text = byIndex ? rows.value(nextRow++) : items.value(nextItem++);
        ZR_ITEM_SELECTOR selector;
        QString why;
        if (!ZR_ITEM_SELECTOR::parse(byIndex ? ZR_ITEM_SELECTOR::Kind::Index : ZR_ITEM_SELECTOR::Kind::Item, text,
                                     selector, why)) {
            i32Result = fail(QStringLiteral("ERROR: ") + why, CodeBadValue);
            return false;
        }
        selectors.append(selector);
    }
    return true;
}

// Serves remove, replace and edit. The last is the case where neither flag is set, so a further
// command sent here would be treated as edit unless it gets a flag of its own.
int ZR_FwView::editImage(const QString &qsCommand, const QStringList &arguments)
{
    const bool removing = qsCommand == QLatin1String("remove");
    const bool replacing = qsCommand == QLatin1String("replace");
    QCommandLineParser parser;
    parser.addOption(outputOption());
    if (removing || replacing)
        addSelectorOptions(parser);
    if (replacing) {
        parser.addOption(QCommandLineOption(QStringLiteral("data"), QStringLiteral("The new data (- for standard input)."),
                                            QStringLiteral("FILE")));
        parser.addOption(QCommandLineOption(QStringLiteral("plain"), QStringLiteral("Store the item plain.")));
        parser.addOption(QCommandLineOption(QStringLiteral("scrambled"), QStringLiteral("Store the item scrambled.")));
    }
    QStringList positionals{QStringLiteral("image")};
    if (!removing && !replacing) {
        positionals << QStringLiteral("EDITS.json");
        parser.addOption(QCommandLineOption(QStringLiteral("root"),
                                            QStringLiteral("The folder the edit file's paths must stay in."),
                                            QStringLiteral("DIR")));
    }
    int result = 0;
    QString outPath;
    QString dataPath;
    QString rootPath;
    QList<ZR_ITEM_SELECTOR> selectors;
    // Each option is read only under the condition that added it above, because QCommandLineParser
    // warns when asked for an option it does not know.
    if (!parseCommand(parser, arguments, positionals, result)
        || !optionValue(parser, QStringLiteral("o"), true, outPath, result)
        || (replacing && !optionValue(parser, QStringLiteral("data"), true, dataPath, result))
        || (!removing && !replacing && !optionValue(parser, QStringLiteral("root"), false, rootPath, result))
        || ((removing || replacing) && !selectorsOf(parser, selectors, result)))
        return result;
    // The image on standard output: the tool's lines go to standard error.
    dataOnStandardOutput = isStandardOutput(outPath);
    if (removing && selectors.isEmpty())
        return fail(QStringLiteral("ERROR: remove needs at least one --item or --index"), CodeMissing);
    // Data can go to one item only. No selector is a missing argument; for two or more,
    // selectorCode tells a repeated option from a mix of both.
    if (replacing && selectors.size() != 1)
        return fail(QStringLiteral("ERROR: replace takes exactly one --item or --index"),
                    selectors.isEmpty() ? CodeMissing : selectorCode(parser));
    if (replacing && parser.isSet(QStringLiteral("plain")) && parser.isSet(QStringLiteral("scrambled")))
        return fail(QStringLiteral("ERROR: --plain and --scrambled exclude each other"), CodeInvalid);

    // Everything is read and every edit applied to the model before the
    // output is opened: a failing step writes nothing.
    const QString path = parser.positionalArguments().at(0);
    zr_fw fw;
    // Bound to fw while it is still empty; the edits below work on it once readImage has filled
    // it.
    zr_image_edit edit(fw);
    // A stream given as data is copied beside the output first.
    edit.setOutput(outPath);
    ZR_ITEM_DATA data;
    if (replacing) {
        QString reason;
        // The new data is opened before the image, so a bad --data path ends the command without
        // reading the image.
        result = edit.openInput(dataPath, data, reason);
        if (result != 0) {
            fail(QStringLiteral("ERROR: Cannot read %1: %2").arg(dataPath, reason), result);
            showErrorReason(QStringLiteral("%1: %2").arg(dataPath, reason));
            return result;
        }
    }
    result = readImage(path, fw, false);
    if (result != 0)
        return result;
    if (removing) {
        result = edit.remove(selectors);
    } else if (replacing) {
        // Both options together were refused above, so the order of these tests does not matter.
        // With neither, Keep is passed.
        const zr_image_edit::Scrambling scrambling = parser.isSet(QStringLiteral("plain"))
                                                         ? zr_image_edit::Scrambling::Plain
                                                         : parser.isSet(QStringLiteral("scrambled"))
                                                               ? zr_image_edit::Scrambling::Scrambled
                                                               : zr_image_edit::Scrambling::Keep;
        result = edit.replace(selectors.first(), data, scrambling);
        data.clear();
    } else {
        result = edit.applyEditFile(parser.positionalArguments().at(1), rootPath);
    }
    // The three branches leave their message in edit, not in fw, so this one test covers them all.
    if (result != 0)
        return fail(edit.errorText(), result);

    // Streams from the image read to the output; the bytes kept are checked
    // against their CRCs as they are written.
    result = fw.package();
    if (result != 0)
        return fail(fw.errorText(), result);
    // Kept items are read from the input during this call, so it can fail on either side.
    result = writeImage(fw, outPath);
    if (result != 0) {
        // A recorded read failure means the input is at fault and is reported under its path.
        // Otherwise the output is, with its own reason and outPath.
        if (fw.readFailure().check != ZR_FW_CHECK::None) {
            return failImage(path, fw, result);
        }
        fail(fw.errorText(), result);
        showErrorReason(QStringLiteral("%1: %2").arg(outPath, fw.outputFailureReason()));
        return result;
    }
    printLine(QStringLiteral("Edited %1: %2 removed, %3 replaced, %4 added; wrote %5")
                  .arg(path, QString::number(edit.removedCount()), QString::number(edit.replacedCount()),
                       QString::number(edit.addedCount()), shownOutput(outPath)));
    return CodeOk;
}

// Reports nothing itself: editImage and packFolder turn a non-zero result into a message from fw.
// fw.package() must have succeeded before the call.
int ZR_FwView::writeImage(zr_fw &fw, const QString &qsOutPath)
{
    // "-": standard output, through the same in-place path that writes
    // images to pipes and devices; a file named "-" is "./-".
    if (qsOutPath == QLatin1String("-")) {
        ZR_OutputFile output{ZR_OutputFile::StandardOutput()};
        return fw.outputFwFile(output, QStringLiteral("standard output"));
    }
    return fw.outputFwFile(qsOutPath);
}

// Splits a container into its payload and, on request, a JSON file with the version. The output
// names are checked against each other before the container is opened.
int ZR_FwView::unwrapContainer(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption(outputOption());
    parser.addOption(QCommandLineOption(QStringLiteral("version-json"),
                                        QStringLiteral("Version information as JSON."), QStringLiteral("file")));
    int result = 0;
    QString outPath;
    QString versionPath;
    if (!parseCommand(parser, arguments, {QStringLiteral("container")}, result)
        || !optionValue(parser, QStringLiteral("o"), true, outPath, result)
        || !optionValue(parser, QStringLiteral("version-json"), false, versionPath, result))
        return result;
    // Either output on standard output is enough to send the tool's lines to standard error.
    dataOnStandardOutput = isStandardOutput(outPath) || isStandardOutput(versionPath);
    if (isStandardOutput(outPath) && isStandardOutput(versionPath))
        return fail(QStringLiteral("ERROR: Only one output can go to standard output"), CodeBadValue);
    // One file cannot take both: the second would overwrite the first.
    if (!versionPath.isEmpty() && ZR_OutputFile::sameFile(outPath, versionPath))
        return fail(QStringLiteral("ERROR: -o and --version-json name the same file"), CodeBadValue);

    // The container is checked in place, in slices, and its payload copied
    // from there: memory stays the same whatever its size.
    const QString path = parser.positionalArguments().at(0);
    zr_container_unwrap container;
    result = container.open(path);
    if (result != 0) {
        fail(container.errorText(), result);
        if (!container.failureReason().isEmpty())
            showErrorReason(container.failureReason());
        return result;
    }
    const zr_container_unwrap::Version &version = container.version();
    // The seconds count from the start of 2016, so a build time of 86400 means 2016-01-02 00:00:00
    // UTC.
    if (version.dated())
        printLine(QStringLiteral("Version: \"%1\", built %2 (%3 s after 2016-01-01 00:00:00 UTC)")
                      .arg(zr_view_io::printable(version.text), version.buildDate,
                           QString::number(version.buildTime)));
    else
        printLine(QStringLiteral("Version: none"));

    // Both files are written before either is put in place, so a failure
    // of the second leaves no new payload behind either.
    zr_error error;
    const std::unique_ptr<ZR_OutputFile> payloadOutput = outputFor(outPath);
    // Created even without --version-json, with an empty path; each later use is guarded by a test
    // of versionPath.
    const std::unique_ptr<ZR_OutputFile> versionOutput = outputFor(versionPath);
    const QByteArray versionJson = QJsonDocument(container.versionJson()).toJson(QJsonDocument::Indented);
    const qint64 payloadSize = container.payloadSize();
    // Passed no bytes, because writePayload supplies the contents next; the version file gets its
    // bytes in the call itself.
    if (zr_view_io::prepareFile(*payloadOutput, QByteArray(), error) != 0)
        return failOutput(*payloadOutput, error);
    result = container.writePayload(*payloadOutput, error);
    // As in extractItem, CodeInvalid points at the source, whose message is in container, and
    // other codes at the output.
    if (result == CodeInvalid)
        return fail(container.errorText(), result);
    if (result != 0)
        return failOutput(*payloadOutput, error);
    if (!versionPath.isEmpty() && zr_view_io::prepareFile(*versionOutput, versionJson, error) != 0)
        return failOutput(*versionOutput, error);
    // No commit may move above the version file's prepareFile, or a failure there would leave a
    // new payload in place.
    if (zr_view_io::commitFile(*payloadOutput, payloadSize, error) != 0)
        return failOutput(*payloadOutput, error);
    if (!versionPath.isEmpty() && zr_view_io::commitFile(*versionOutput, versionJson.size(), error) != 0)
        return failOutput(*versionOutput, error);
    printLine(QStringLiteral("Payload: %1 bytes to %2")
                  .arg(QString::number(payloadSize), zr_view_io::displayName(*payloadOutput)));
    return CodeOk;
}

// Checks all data of the image before the folder is touched, so a damaged image is reported
// without unpacking anything.
int ZR_FwView::unpackImage(const QStringList &arguments)
{
    QCommandLineParser parser;
    int result = 0;
    if (!parseCommand(parser, arguments, {QStringLiteral("image"), QStringLiteral("folder")}, result))
        return result;
    const QString path = parser.positionalArguments().at(0);
    const QString folder = parser.positionalArguments().at(1);
    zr_fw fw;
    result = readImage(path, fw, true);
    if (result != 0)
        return result;

    // Built before unpacking because unpack() takes it as an argument; the same text is printed at
    // the end.
    const QString command = zr_image_folder::rebuildCommand(programName, path, folder);
    zr_image_folder unpacked;
    result = unpacked.unpack(fw, folder, command);
    if (result != 0) {
        fail(unpacked.errorText(), result);
        if (!unpacked.failureReason().isEmpty())
            showErrorReason(unpacked.failureReason());
        return result;
    }
    printLine(QStringLiteral("Unpacked %1 items of %2 into %3").arg(QString::number(unpacked.itemCount()), path, folder));
    printLine(QStringLiteral("Rebuild with: %1").arg(command));
    return CodeOk;
}

// Builds an image from a folder, writes it, then reports its size and SHA-256 over the bytes that
// make up the output.
int ZR_FwView::packFolder(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption(outputOption());
    int result = 0;
    QString outPath;
    if (!parseCommand(parser, arguments, {QStringLiteral("folder")}, result)
        || !optionValue(parser, QStringLiteral("o"), true, outPath, result))
        return result;
    dataOnStandardOutput = isStandardOutput(outPath);
    const QString folder = parser.positionalArguments().at(0);
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("ERROR: %1 is not a folder").arg(folder), CodeInvalid);

    zr_fw fw;
    watchProgress(fw);
    zr_image_folder packed;
    // Fills fw from the folder. Its errors are kept in packed, while those of package() and the
    // writer are in fw, so errorText() is asked of a different object at each step.
    result = packed.pack(folder, fw);
    if (result != 0) {
        fail(packed.errorText(), result);
        if (!packed.failureReason().isEmpty())
            showErrorReason(packed.failureReason());
        return result;
    }
    result = fw.package();
    if (result != 0)
        return fail(fw.errorText(), result);
    result = writeImage(fw, outPath);
    if (result != 0) {
        fail(fw.errorText(), result);
        showErrorReason(QStringLiteral("%1: %2").arg(outPath, fw.outputFailureReason()));
        return result;
    }
    // The digest of what was written: read back from a regular file; a pipe
    // or a device cannot be read back, so there the image is written once
    // more, into the digest alone. Memory stays the same either way.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    qint64 size = 0;
    QFile written(outPath);
    // The test for "-" keeps a regular file of that name in the current folder from being hashed
    // in place of what went to standard output.
    if (outPath != QLatin1String("-") && QFileInfo(outPath).isFile() && written.open(QIODevice::ReadOnly)) {
        QByteArray chunk;
        // An empty chunk ends the loop: a file of 2.5 MiB comes as 1, 1 and 0.5 MiB, then nothing.
        while (!(chunk = written.read(1024 * 1024)).isEmpty()) {
            digest.addData(chunk);
            size += chunk.size();
        }
    } else {
        // In order, as to a pipe: the writer puts the table first.
        class DigestSink : public ZR_FW_SINK
        {
        public:
            // Holds references, so the results land in the digest and size of the enclosing
            // method, which both branches share.
            DigestSink(QCryptographicHash &hash, qint64 &count) : digest(hash), size(count) {}
            bool write(const char *data, qint64 length) override
            {
                digest.addData(data, int(length));
                size += length;
                return true;
            }
            // A hash takes bytes in order only, so a write at an offset has to be refused.
            bool writeAt(qint64, const char *, qint64) override { return false; }
            // Must stay false: it tells the writer that writeAt is not available.
            bool seekable() const override { return false; }

        private:
            QCryptographicHash &digest;
            qint64 &size;
        } sink(digest, size);
        // Produces the image a second time from fw, so the item files it draws on are still needed
        // here.
        result = fw.writeImageTo(sink);
        if (result != 0)
            return fail(fw.errorText(), result);
    }
    printLine(QStringLiteral("Packed %1 items into %2 (%3 bytes, SHA-256 %4)")
                  .arg(QString::number(packed.itemCount()), shownOutput(outPath), QString::number(size),
                       QString::fromLatin1(digest.result().toHex())));
    return CodeOk;
}

// Compares two images. Any failure returns ExitTrouble, after the helper or fail has printed the
// message, and the helper's own code is dropped. B is not opened when A cannot be read, since the
// test of both stops at the first failure.
int ZR_FwView::diffImages(const QStringList &arguments)
{
    // The differences are the data: every message goes to standard error,
    // and the exit status is cmp's, not the codes of the other commands.
    dataOnStandardOutput = true;
    QCommandLineParser parser;
    int result = 0;
    if (!parseCommand(parser, arguments, {QStringLiteral("A"), QStringLiteral("B")}, result))
        return zr_image_diff::ExitTrouble;
    const QString pathA = parser.positionalArguments().at(0);
    const QString pathB = parser.positionalArguments().at(1);
    zr_fw fwA;
    zr_fw fwB;
    // The heads of both first: the data checks of both and the comparison
    // then show as one progress line.
    if (readImage(pathA, fwA, false) != 0 || readImage(pathB, fwB, false) != 0)
        return zr_image_diff::ExitTrouble;
    ZR_IMAGE_DIFF diff;
    QString verdict;
    // This call also checks the data of both images, which readImage was told to skip. The
    // callback uses progress without a null test, which holds because parseCommand has succeeded.
    result = zr_image_diff::checkAndCompare(fwA, pathA, fwB, pathB, diff, verdict,
                                            [this](qint64 done, qint64 total) { progress->update(done, total); });
    progress->finish();
    if (result != 0) {
        fail(verdict, CodeInvalid);
        return zr_image_diff::ExitTrouble;
    }
    // The text goes out through sendOutputMessage, because printLine would send it to standard
    // error while dataOnStandardOutput is set. The JSON is held for toolMain, which prints it for
    // diff in spite of that flag.
    if (parser.isSet(QStringLiteral("json")))
        printJson(zr_image_diff::json(diff));
    else
        sendOutputMessage(zr_image_diff::text(diff));
    // Differences are a result and not an error: the status is 1, and no error is recorded. In the
    // JSON document, "ok" still follows from comparing this status with CodeOk.
    return diff.same() ? zr_image_diff::ExitSame : zr_image_diff::ExitDifferent;
}
