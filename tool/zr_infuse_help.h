#pragma once

#include <QString>
#include <QStringList>

// --help and --version of the add-file tool. The help texts pass through
// tr() in the context "ZR_Infuse": English, or Chinese once the shell has
// installed the Chinese translation.
namespace zr_infuse_help {

enum class Request { None, Help, Version };

// The first --help/-h or --version/-v among the arguments (program path
// first, not looked at); it wins over running the command.
Request requested(const QStringList &qslArguments);

// Every option with its meaning and default, and the exit codes.
QString helpText(const QString &qsProgram);
QString versionText(const QString &qsProgram);

} // namespace zr_infuse_help
