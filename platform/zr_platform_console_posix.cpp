/*
 * Stubs for systems where a process inherits its terminal and input has no text mode.
 */
#include "zr_platform_console.h"

#include <QtGlobal>

namespace zr_platform {

bool attachParentConsole()
{
    return false;
}

bool writeConsoleText(FILE *stream, const QString &text)
{
    Q_UNUSED(stream)
    Q_UNUSED(text)
    return false;
}

void useBinaryStandardInput()
{
}

} // namespace zr_platform
