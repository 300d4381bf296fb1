#pragma once

// What a screen reader learns of a pop-up. On this desktop Qt names a pop-up
// by its current choice alone and leaves what it chooses to a buddy label,
// which a pop-up inside a titled box has not: listeners heard "0" for two
// different settings. Here a pop-up is named by what it chooses (its
// accessible name, its buddy label or its box's title) followed by its
// current choice ("Video out standard 3"). The choice stays in the name
// because the desktop's accessibility bus tells a pop-up's new choice as a
// change of its name. Everything else a listener learns and can do is as in
// Qt. An editable pop-up is a text field that Qt serves well, and keeps Qt's.

// Serves every pop-up whose accessibility is first asked for after the call.
// Call it once the application object exists, whose own interfaces would
// otherwise come first, and before the window's pop-ups are made.
void InstallAccessiblePopups();
