#pragma once

// Keeps every OpenGL driver that is loaded now (Mesa's under /dri/) loaded
// until the process ends. Mesa unloads its driver when the display closes,
// before a leak checker looks at the heap at exit; what the driver keeps for
// the life of the process would then show from an unknown module, or from
// whatever library was mapped there later, which no suppression can name
// without hiding our own. Call it while the window's OpenGL is still open.
void keepOpenGLDriversLoaded();
