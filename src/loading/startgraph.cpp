// Graphics start-up.
#include "platform/console.h"
#include "platform/graphics.h"
#include "loading/loading.h"

// Registers the linked-in driver before initgraph asks for one, then learns from graphresult, not
// a return value, whether graphics started.
int startgraph() {
    int driver = dos::VGA;
    int mode = dos::VGAHI;
    dos::registerbgidriver(dos::egavga_driver);
    dos::initgraph(&driver, &mode, "EGAVGA");
    if (dos::graphresult() != dos::grOk) {
        dos::printf("Error initializing graphics");
        return 1;
    }
    return 0;
}
