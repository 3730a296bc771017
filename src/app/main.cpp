#include "app/CSyncApp.h"
#include "platform/CoreDumps.h"

int main(int argc, char* argv[])
{
    // The process holds decrypted passwords; a crash must not write them out.
    DisableCoreDumps();
    CSyncApp app;
    return app.InitInstance(argc, argv);
}
