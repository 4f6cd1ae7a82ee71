// Helper of the Windows console tests (tst_zr_platform).
//
//   zr_console_child attach <report>
//       attaches to the parent's console as the shell does, writes what it
//       found to <report> ("attached=1 before=-2,-2,-2 after=0,1,2 wide=1")
//       and, when attached, prints a marker line on stdout and a Chinese text
//       through the console's wide API.
//   zr_console_child detached <program> [arguments...]
//       runs the program as its child without a console of its own
//       (DETACHED_PROCESS, no standard handles) and returns its exit code.
//       Whether the grandchild finds a console to attach to then depends only
//       on whether this helper has one.
#include "zr_platform_console.h"

#include <QString>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <io.h>
#include <string>

namespace {

std::string fileNumbers()
{
    return std::to_string(_fileno(stdin)) + "," + std::to_string(_fileno(stdout)) + ","
        + std::to_string(_fileno(stderr));
}

int attach(const wchar_t *reportPath)
{
    const std::string before = fileNumbers();
    const bool attached = zr_platform::attachParentConsole();
    const std::string after = fileNumbers();
    bool wide = false;
    if (attached) {
        std::printf("zr_console_child: marker on stdout\n");
        std::fflush(stdout);
        wide = zr_platform::writeConsoleText(stdout, QStringLiteral("控制台中文\n"));
    }
    FILE *report = _wfopen(reportPath, L"wb");
    if (!report)
        return 2;
    std::fprintf(report, "attached=%d before=%s after=%s wide=%d", attached ? 1 : 0, before.c_str(), after.c_str(),
                 wide ? 1 : 0);
    std::fclose(report);
    return 0;
}

// Quotes one argument for CreateProcess's command line (the rules that the
// C runtime's argument parser undoes).
std::wstring quoted(const wchar_t *arg)
{
    std::wstring out = L"\"";
    int backslashes = 0;
    for (const wchar_t *p = arg; *p; ++p) {
        if (*p == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(*p == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += *p;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

int detached(int argc, wchar_t **argv)
{
    std::wstring commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine += (i ? L" " : L"") + quoted(argv[i]);
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &process))
        return 1000;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1001;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(exitCode);
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 3;
    if (argc == 3 && std::wcscmp(argv[1], L"attach") == 0)
        return attach(argv[2]);
    if (argc >= 3 && std::wcscmp(argv[1], L"detached") == 0)
        return detached(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: zr_console_child attach <report> | detached <program> [arguments...]\n");
    return 3;
}
