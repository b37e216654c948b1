#include <QApplication>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <memory>

namespace {

// Mesa unloads its OpenGL driver when the display closes, before the leak
// checker runs; what the driver keeps would then be reported from an unknown
// module that no suppression can name. Keeping the driver loaded lets the
// checker see whose allocations they are.
void keepOpenGLDriversLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/"))
                dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

} // namespace

// The window tests need a real display (xcb under Xvfb with Mesa's software
// OpenGL). Without one no application is made and every test skips, so that
// listing and running them elsewhere still works.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> application;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !testing::GTEST_FLAG(list_tests))
        application = std::make_unique<QApplication>(argc, argv);
    const int status = RUN_ALL_TESTS();
    keepOpenGLDriversLoaded();
    return status;
}
