#pragma once

#include <QString>
#include <QStringList>

// The program's window modes. Each needs a QApplication on a platform with
// OpenGL (xcb under Xvfb will do) and returns the process exit status.

// `genesor [FILE.ply ...]`: the main window with every plug-in found and the
// files given opened.
int runMainWindow(const QStringList& files = {});

// `genesor --screenshot PICTURE.png [--colour-mode MODE] [FILE.ply ...]`:
// opens the files given, or else creates the default sphere, edge and block
// through the plug-in's dialog; renders the window into PICTURE.png and
// exits. MODE is object (the default), normal or front-back. arguments are
// those after --screenshot.
int runScreenshot(const QStringList& arguments);

// `genesor --benchmark-frames N [--surfels M]`: renders N frames of M
// surfels (a million by default) and prints the time per frame; then ends a
// drag and prints how the window answers while the full picture is built in
// slices (the slices' times, the latency of events, a pick's time).
int runFrameBenchmark(int frames, int surfels);
