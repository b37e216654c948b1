#include "OpenGLDriver.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Reports inside system libraries that the X platform brings in; the
// caller's ASAN_OPTIONS still apply on top.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "suppressions=" GENESOR_ASAN_SUPPRESSIONS;
}
#endif

// The window tests need a real display (xcb under Xvfb with Mesa's software
// OpenGL). Without one no application is made and every test skips, so that
// listing and running them elsewhere still works.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The window's OpenGL view needs a real platform; Mesa's software
    // renderer makes the pictures the same on every machine.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    // No rasteriser threads of llvmpipe's own: the leak checker stops every
    // thread at exit to scan it, and threads still winding down then have
    // crashed its tracer. One thread draws the tests' small frames as well.
    qputenv("LP_NUM_THREADS", "0");
    // The window's settings go to a folder of the run's own, not the user's.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    // No session bus either: the user's desktop (a global menu bar, the
    // accessibility bus) stays out of the tests. Without a bus Qt's D-Bus
    // thread would fork to launch one; with an address that cannot be
    // reached it gives up at once, and is done long before the run ends,
    // when the leak checker looks at what each thread still holds.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + settings.filePath("no-session-bus").toLocal8Bit());
    std::unique_ptr<QApplication> application;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !testing::GTEST_FLAG(list_tests))
        application = std::make_unique<QApplication>(argc, argv);
    const int status = RUN_ALL_TESTS();
    keepOpenGLDriversLoaded();
    return status;
}
