#pragma once

#include <QString>

// The program's window modes. Each needs a QApplication on a platform with
// OpenGL (xcb under Xvfb will do) and returns the process exit status.

// `genesor`: the main window with every plug-in found.
int runMainWindow();

// `genesor --screenshot FILE.png`: creates the default sphere, edge and block
// through the plug-in's dialog, renders the window into FILE.png and exits.
int runScreenshot(const QString& path);

// `genesor --benchmark-frames N [--surfels M]`: renders N frames of M
// surfels (a million by default) and prints the time per frame.
int runFrameBenchmark(int frames, int surfels);
