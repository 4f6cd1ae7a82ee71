#pragma once

#include "zr_console.h"

class zr_fw;

// The tool's application: the console shell plus the add-file command.
class ZR_Infuse : public ZR_Console
{
    Q_OBJECT

public:
    ZR_Infuse(int &argc, char **argv);

    // Adds one file to an FW image and writes the rebuilt image; returns the
    // exit code (0 on success).
    int do_main();

protected:
    void runCommand() override;

private:
    // The reason line for an input image that could not be read.
    void showImageReadFailure(const zr_fw &package);
    // The reason line for an input image that failed while it was written.
    void showChangedInput(const QString &qsPath, const zr_fw &package);
};
