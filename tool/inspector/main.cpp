/*
 * Hands the command line to ZR_FwInspect and returns its exec() result.
 */
#include "zr_fwinspect.h"

int main(int argc, char **argv)
{
    ZR_FwInspect app(argc, argv);
    return app.exec();
}
