#pragma once
// Before Qt starts: a window needs a desktop to show on. Without one, Qt's platform plugin
// aborts with advice to reinstall the application, which never helps; this says what is
// missing and how to go on instead.

/// Returns when there is a desktop to show the window on (DISPLAY or WAYLAND_DISPLAY set)
/// or a Qt platform was chosen explicitly (QT_QPA_PLATFORM, e.g. offscreen). Otherwise says
/// so in one line on stderr and ends the program with exit status 1.
void exitUnlessDisplay();
