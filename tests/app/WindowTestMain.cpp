#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// The window tests need a real display (xcb under Xvfb with Mesa's software
// OpenGL). Without one no application is made and every test skips, so that
// listing and running them elsewhere still works.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> application;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !testing::GTEST_FLAG(list_tests))
        application = std::make_unique<QApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
