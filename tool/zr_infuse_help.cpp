/*
 * Answers --help and --version without running the command. runCommand() calls requested() first;
 * on a match it prints helpText() or versionText() and exits, so do_main() is not reached. The
 * help text restates limits and exit codes that do_main() applies, so the two must change
 * together.
 */
#include "zr_infuse_help.h"

#include <QCoreApplication>

namespace zr_infuse_help {

namespace {

// The English text is itself the lookup key, so rewording a string at its call detaches it from
// its translation.
QString tr(const char *text)
{
    return QCoreApplication::translate("ZR_Infuse", text);
}

} // namespace

Request requested(const QStringList &qslArguments)
{
    // An empty list or the program path alone ends in None. The earliest match returns, so "-v
    // --help" gives Version.
    for (int i = 1; i < qslArguments.size(); ++i) {
        const QString &argument = qslArguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return Request::Help;
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v"))
            return Request::Version;
    }
    return Request::None;
}

QString helpText(const QString &qsProgram)
{
    QString text;
    text += QStringLiteral("\n");
    // %1 is filled after the lookup; a key that already held the program name would match no
    // translation.
    text += tr("%1 - add a file to an FW image\n").arg(qsProgram);
    text += tr("Usage:\n");
    // One arg() call fills both places, so a "%2" inside the program name stays as it is. The
    // blanks match the name's length, nine for "zr_infuse", to align the continuation lines.
    text += QStringLiteral("\t %1  <-fw input_fw_file> <-out out_fw_file> <-add file> [-type file_type]\n"
                           "\t %2  [-name name] [-overwrite] [-noenc]\n"
                           "\t %2  [-reserve_addr address -reserve_size size -reserve_name name]\n"
                           "\t %1  --help | --version\n")
                .arg(qsProgram, QString(qsProgram.size(), QLatin1Char(' ')));
    text += tr("\t -fw    the FW file to add the file to\n");
    text += tr("\t -out   output file\n");
    text += tr("\t -noenc do not scramble the added file\n");
    text += tr("\t -add   file to add to the FW file\n");
    text += tr("\t -type  type of the added file\n");
    text += tr("\t        100 to 254, or 50 (reserved area) or 52; default 251\n");
    text += tr("\t -name  name of the item in the FW file, at most 16 characters;\n"
               "\t        default: the file name of -add\n");
    text += tr("\t -overwrite    replace the item of the same type and name (types 100 and 52)\n");
    // do_main() reads the three -reserve_ options only for type 50; with another type they stay
    // unread and draw the unknown-option warning.
    text += tr("\t -reserve_addr address of the reserved area, not 0 (type 50 only, required there)\n");
    text += tr("\t -reserve_size size of the reserved area, not 0 (type 50 only, required there)\n");
    text += tr("\t -reserve_name name of the reserved area, at most 12 bytes (type 50 only, required there)\n");
    text += tr("\t --help        show this help; --version: show the version\n");
    text += tr("\t -fw, -out and -add are required. Numbers are decimal, 0x hexadecimal or 0 octal,\n"
               "\t with K (x1024) or M (x1048576). A container file is unwrapped and its version\n"
               "\t information stored as item v_<name> of type 56.\n");
    // A negative code shows up as code + 256: -19 becomes 237.
    text += tr("Exit codes (exit status = code modulo 256):\n");
    text += tr("\t   0 (0)    success\n");
    text += tr("\t  -1 (255)  usage shown; option value empty or 0; -add or -fw file missing; -add file empty;\n"
               "\t            type out of range; name too long; not a valid FW file, or newer than supported\n");
    text += tr("\t -19 (237)  a required option is absent; the item to replace does not exist\n");
    text += tr("\t -20 (236)  an option without a value, or a number that is not a number\n");
    text += tr("\t -23 (233)  an option given with more than one value\n");
    text += tr("\t -32 (224)  an item with the same type and name already exists\n");
    text += tr("\t  -4 (252)  the output could not be written completely (the old file is kept)\n");
    text += tr("\t -99 (157)  the program file failed its integrity check; nothing was run\n");
    text += tr("\t  >0        the output file could not be created (file error number)\n");
    return text;
}

QString versionText(const QString &qsProgram)
{
    // ZR_VERSION has to expand to a string literal, because QStringLiteral builds its data at
    // compile time.
    return QStringLiteral("%1 %2\n").arg(qsProgram, QStringLiteral(ZR_VERSION));
}

} // namespace zr_infuse_help
