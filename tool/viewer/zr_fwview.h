#pragma once

#include "zr_console.h"
#include "zr_tool_codes.h"

#include <QCommandLineParser>
#include <QList>
#include <QJsonObject>
#include <QStringList>

#include <memory>

struct ZR_ITEM_SELECTOR;
class zr_error;
class zr_fw;
class ZR_OutputFile;
class ZR_Progress;

// Companion to the add-file command: lists, verifies, extracts from,
// unpacks and packs FW images, and unwraps version-tagged containers, with
// the same reader and writer. English output; see usage() for the command
// line and the exit codes.
class ZR_FwView : public ZR_Console
{
    Q_OBJECT

public:
    ZR_FwView(int &argc, char **argv);
    ~ZR_FwView() override;

    // Exit codes beyond the reader's and the file errors.
    enum Code {
        CodeOk = zr_tool_codes::Ok,
        CodeInvalid = zr_tool_codes::Failed,          // invalid image, container or manifest; bad usage
        CodeShortWrite = zr_tool_codes::ShortWrite,   // an output file could not be written in full
        CodeMissing = zr_tool_codes::Missing,         // a required argument is missing; no such item
        CodeBadValue = zr_tool_codes::BadValue,       // an option value is not valid
        CodeRepeated = zr_tool_codes::Repeated,       // an option is given more than once
        CodeDuplicate = zr_tool_codes::Exists,        // pack: two items with the same type and name
        CodeNewerFormat = zr_tool_codes::NewerFormat, // image, container or manifest newer than supported
    };

    static QString usage(const QString &qsProgram);
    // The usage of one command; the whole usage for any other text.
    static QString commandUsage(const QString &qsProgram, const QString &qsCommand);

protected:
    int toolMain() override;

private:
    // The commands whose result --json gives in the common form.
    int dispatchCommand(const QString &qsCommand, const QStringList &arguments);
    int listImage(const QStringList &arguments);
    int verifyImage(const QStringList &arguments);
    int extractItem(const QStringList &arguments);
    int unwrapContainer(const QStringList &arguments);
    int unpackImage(const QStringList &arguments);
    int packFolder(const QStringList &arguments);
    // remove, replace and edit: the edited image written to -o.
    int editImage(const QString &qsCommand, const QStringList &arguments);
    // diff: exit status 0 the same, 1 different, 2 an error.
    int diffImages(const QStringList &arguments);
    static void addSelectorOptions(QCommandLineParser &parser);
    // The code for more selectors than a command takes.
    static int selectorCode(const QCommandLineParser &parser);
    // The --item and --index options in the order given; false (printed)
    // when one is not a selector.
    bool selectorsOf(const QCommandLineParser &parser, QList<ZR_ITEM_SELECTOR> &selectors, int &i32Result);

    // Parses the arguments of one command; on failure prints why and sets
    // the exit code in i32Result.
    bool parseCommand(QCommandLineParser &parser, const QStringList &arguments, const QStringList &positionals,
                      int &i32Result);
    // A single-valued option; false (with the message printed) when it is
    // given twice or, when required, not at all.
    bool optionValue(const QCommandLineParser &parser, const QString &qsName, bool bRequired, QString &qsValue,
                     int &i32Result);
    // 0 when the path names a file that can be opened; otherwise the failure
    // is shown and its code returned.
    int openInput(const QString &qsPath);
    // Opens the image at the path and checks its heads, and when asked
    // every item's data; a refusal is shown and its code returned.
    int readImage(const QString &qsPath, zr_fw &fw, bool bCheckAllData);
    int fail(const QString &qsMessage, int i32Code);
    // The laid-out image to the file, or to standard output for "-".
    int writeImage(zr_fw &fw, const QString &qsOutPath);
    // The reader's verdict on an image it refused, shown; returns the code.
    int failImage(const QString &qsPath, const zr_fw &fw, int i32Result);
    void printLine(const QString &qsText);
    void showErrorLine(const QString &qsText);
    // Prints the failure recorded in error and the output's reason line;
    // returns the code.
    int failOutput(const ZR_OutputFile &output, const zr_error &error);
    // The command's JSON document, printed when it ends (printJsonResult).
    void printJson(const QJsonObject &object);
    // Exactly one document on standard output: the command's own, or the
    // common one, with schemaVersion, command, ok, code and message.
    void printJsonResult(const QString &qsCommand, int i32Result);
    // Text for standard output, or standard error with --json.
    void printText(const QString &qsText);
    int outputFailureCode(int i32Result) const override;

    QString programName;
    bool dataOnStandardOutput = false; // "-o -": the tool's lines go to standard error
    bool asJson = false;               // --json: JSON on standard output, lines on standard error
    QString qsLastLine;                // the last line the command printed
    QJsonObject pendingJson;
    bool jsonPending = false;
    bool isDiff = false;               // diff's exit statuses are cmp's
    // Long work shown on a terminal (standard error), unless --no-progress.
    std::unique_ptr<ZR_Progress> progress;
    void watchProgress(zr_fw &fw);
};
