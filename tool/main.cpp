#include "zr_infuse.h"

int main(int argc, char **argv)
{
    ZR_Console::keepQtMessagesFromUser();
    // The command runs inside the event loop; the application object's
    // destructor (temporary directory, worker thread) runs before we return.
    ZR_Infuse app(argc, argv);
    return app.exec();
}
