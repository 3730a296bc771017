#include "app/CSyncApp.h"

int main(int argc, char* argv[])
{
    CSyncApp app;
    return app.InitInstance(argc, argv);
}
