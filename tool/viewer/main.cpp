/*
 * Runs one ZR_FwView command and returns its exec() result.
 */
#include "zr_fwview.h"

int main(int argc, char **argv)
{
    ZR_Console::keepQtMessagesFromUser();
    ZR_FwView app(argc, argv);
    return app.exec();
}
