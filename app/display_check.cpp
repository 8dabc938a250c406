#include "app/display_check.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

void exitUnlessDisplay() {
    // An explicit platform is the user's choice (offscreen, xcb with a display of its own...):
    // Qt reports on it by itself.
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM")) {
        return;
    }
    std::fputs("applicant-lookup: error: needs a graphical desktop (DISPLAY or WAYLAND_DISPLAY is not set); "
               "to try it without one: xvfb-run -a applicant-lookup\n",
               stderr);
    std::exit(1);
}
