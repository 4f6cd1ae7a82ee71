// Small tool on the console shell, started by the shell's process tests.
// argv[1] picks what its command does; its output and exit code are checked.
#include "zr_console.h"

#include <QDir>
#include <QFile>

// The tamper tests flip a byte of this text in a copy of the executable.
extern const char zrProbeTamperTarget[];
const char zrProbeTamperTarget[] = "ZR_PROBE_TAMPER_TARGET";

class ZR_ConsoleProbe : public ZR_Console
{
public:
    ZR_ConsoleProbe(int &argc, char **argv)
        : ZR_Console(argc, argv)
    {
        // Sent before the start-up checks pass, so never printed.
        if (mode() == "early")
            emit sendOutputMessage("early\n");
        // The command waits for the check, which loads the service module.
        if (mode() == "service")
            startUpdateCheck();
    }

protected:
    int toolMain() override
    {
        const QString qsMode = mode();
        if (qsMode == "exit")
            return localArguments().value(2).toInt();
        if (qsMode == "line") {
            sendOutputLineMessage("abc\n");
        } else if (qsMode == "banner") {
            showVersionInfo("Probe", localArguments().value(2), localArguments().value(3));
        } else if (qsMode == "early") {
            emit sendOutputMessage("late\n");
        } else if (qsMode == "args") {
            for (const QString &qsArg : localArguments().mid(2))
                sendOutputLineMessage(qsArg);
        } else if (qsMode == "tr") {
            sendOutputLineMessage(QCoreApplication::translate(
                "ZR_File", "ERROR: Failed to read file data, error=%1").arg(5));
        } else if (qsMode == "service") {
            sendOutputLineMessage("checked");
        } else if (qsMode == "tempdir") {
            // The teardown must remove this, files and all.
            if (!createTempDir() || !QDir().mkpath(tempDirPath + "sub"))
                return 1;
            QFile file(tempDirPath + "sub/data.bin");
            if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
                return 1;
            file.close();
            sendOutputMessage(tempDirPath);
        } else {
            sendOutputLineMessage(QString::fromLatin1(zrProbeTamperTarget));
        }
        return 0;
    }

private:
    QString mode() const { return localArguments().value(1); }
};

int main(int argc, char **argv)
{
    ZR_ConsoleProbe app(argc, argv);
    return app.exec();
}
