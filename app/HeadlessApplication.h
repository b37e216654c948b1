#pragma once

// Creates the application for headless work, once: the offscreen platform,
// whatever the environment says, so no display is needed. It lives to the
// end of the process, as the plug-in objects and the dialog do.
void ensureHeadlessApplication();
