// run_plugin PLUGIN.so: loads the plug-in as genesor does (every symbol bound
// at load), runs it and prints each object of the scene, "NAME COUNT".
// run_plugin --version: the version macros, "MAJOR.MINOR.PATCH STRING".
#include "GenesorVersion.h"
#include "PluginInterface.h"
#include "Scene.h"

#include <QApplication>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {
// The host keeps its plug-in objects to the end, reachable.
PluginInterface* kept = nullptr;
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%d.%d.%d %s\n", GENESOR_VERSION_MAJOR, GENESOR_VERSION_MINOR, GENESOR_VERSION_PATCH,
                    GENESOR_VERSION_STRING);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: run_plugin PLUGIN.so | --version\n");
        return 2;
    }
    QApplication application(argc, argv);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "run_plugin: %s\n", dlerror());
        return 1;
    }
    const auto create = reinterpret_cast<CreatePluginFunction>(dlsym(library, "createPlugin"));
    PluginInterface* plugin = create ? create() : nullptr;
    if (!plugin) {
        std::fprintf(stderr, "run_plugin: %s made no plug-in\n", argv[1]);
        return 1;
    }
    kept = plugin;
    kept->execute();
    const Scene* scene = Scene::getInstance();
    for (int i = 0; i < scene->getNofObjects(); ++i)
        std::printf("%s %d\n", qUtf8Printable(scene->getObject(i)->getName()),
                    scene->getObject(i)->getSurfelCollection()->getNofSurfels());
    return 0;
}
