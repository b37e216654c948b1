#pragma once

// Keeps the loaded OpenGL drivers (Mesa's, under /dri/) loaded to the end:
// what they keep for the process's life then stays reachable for the leak
// checker, not lost in an unloaded module. Call it before the display closes.
void keepOpenGLDriversLoaded();
