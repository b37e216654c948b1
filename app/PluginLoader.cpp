/*
 * Finds plug-in libraries, loads them and creates their plug-in objects. loadPlugin checks the
 * file, resolves the three entry points and only then calls createPlugin. The search starts from a
 * folder relative to the running program and goes on through the folders of an environment
 * variable. listPlugins joins the two halves: it tries to load each library found and prints one
 * line for it.
 */
#include "PluginLoader.h"

#include "HeadlessApplication.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QTextDocumentFragment>

#include <vector>

namespace {
// Plug-in objects are never deleted (their interface has no virtual
// destructor); keeping them here keeps them reachable to the end.
std::vector<PluginInterface*>& keptPlugins()
{
    // Allocated once and not freed, so static destruction at exit does not take the list away.
    static auto* plugins = new std::vector<PluginInterface*>;
    return *plugins;
}

// The folder of the running program, known before any QApplication exists.
QString programFolder()
{
    // The link /proc/self/exe leads to the running executable; canonicalPath resolves it and gives
    // the folder, such as /usr/bin for /usr/bin/genesor.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}
} // namespace

// loaded is filled in only after the plug-in object exists, so a failed call leaves it unchanged.
bool loadPlugin(const QString& path, LoadedPlugin& loaded, QString& error)
{
    // An absolute path, so that a bare file name never falls back to the
    // system's library search and loads something else of that name.
    const QFileInfo file(path);
    if (file.isDir()) {
        error = QStringLiteral("%1: it is a folder, not a plug-in library").arg(file.absoluteFilePath());
        return false;
    }
    if (!file.exists()) {
        error = QStringLiteral("%1: there is no such file").arg(file.absoluteFilePath());
        return false;
    }
    if (!file.isFile()) {
        error = QStringLiteral("%1: it is not a regular file, so not a plug-in library").arg(file.absoluteFilePath());
        return false;
    }
    QLibrary library(file.absoluteFilePath());
    if (!library.load()) {
        error = library.errorString();
        return false;
    }
    const auto create = reinterpret_cast<CreatePluginFunction>(library.resolve("createPlugin"));
    const auto name = reinterpret_cast<GetPluginNameFunction>(library.resolve("getPluginName"));
    const auto description = reinterpret_cast<GetPluginDescriptionFunction>(library.resolve("getPluginDescription"));
    // Gathers the absent entry points first, so that one message names them all.
    QStringList missing;
    if (!create)
        missing << QStringLiteral("createPlugin");
    if (!name)
        missing << QStringLiteral("getPluginName");
    if (!description)
        missing << QStringLiteral("getPluginDescription");
    if (!missing.isEmpty()) {
        error = QStringLiteral("%1 is not a plug-in: it does not export %2").arg(path, missing.join(QStringLiteral(", ")));
        library.unload();
        return false;
    }
    PluginInterface* plugin = create();
    if (!plugin) {
        error = QStringLiteral("%1: createPlugin returned no plug-in").arg(path);
        return false;
    }
    // The library stays mapped when the local QLibrary goes out of scope, since its destructor
    // does not unload; the plug-in object's code depends on that.
    keptPlugins().push_back(plugin);
    loaded.path = path;
    loaded.name = QString::fromUtf8(name());
    loaded.description = QString::fromUtf8(description());
    loaded.plugin = plugin;
    return true;
}

QStringList pluginSearchFolders()
{
    // Not the program's own folder: installed, that is /usr/bin, where other
    // *.so files live (ld.so, the dynamic loader).
    QStringList folders{QDir::cleanPath(QDir(programFolder()).filePath(QStringLiteral(GENESOR_PLUGIN_FOLDER)))};
    // Empty parts are dropped, so an unset variable adds no folder and "a::b" adds two.
    const QString extra = qEnvironmentVariable("GENESOR_PLUGIN_PATH");
    for (const QString& folder : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << folder;
    return folders;
}

QStringList findPluginLibraries()
{
    QStringList libraries;
    for (const QString& folder : pluginSearchFolders()) {
        const QDir dir(folder);
        for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*.so")}, QDir::Files, QDir::Name)) {
            // The canonical path resolves symbolic links, so two links to one library, or a folder
            // searched twice, give one entry, at the place where it was first found.
            const QString path = file.canonicalFilePath();
            if (!libraries.contains(path))
                libraries << path;
        }
    }
    return libraries;
}

QString defaultGenesorPluginPath()
{
    const QFileInfo file(QDir(programFolder()).filePath(QStringLiteral(GENESOR_PLUGIN_FOLDER "/libGenesor_Plugin.so")));
    // canonicalFilePath is empty for a file that does not exist; the cleaned path is returned
    // then, so a message can still name the place.
    return file.exists() ? file.canonicalFilePath() : QDir::cleanPath(file.filePath());
}

int listPlugins(std::FILE* out)
{
    ensureHeadlessApplication();
    const QStringList libraries = findPluginLibraries();
    for (const QString& path : libraries) {
        LoadedPlugin plugin;
        QString error;
        // simplified() turns tabs and line breaks into single spaces, which keeps the name,
        // description and reason within their columns.
        if (loadPlugin(path, plugin, error))
            std::fprintf(out, "plugin\t%s\t%s\t%s\n", qUtf8Printable(plugin.name.simplified()),
                         qUtf8Printable(QTextDocumentFragment::fromHtml(plugin.description).toPlainText().simplified()),
                         qUtf8Printable(path));
        else
            std::fprintf(out, "skipped\t%s\t%s\n", qUtf8Printable(path), qUtf8Printable(error.simplified()));
    }
    if (libraries.isEmpty())
        std::fprintf(stderr, "genesor: no plug-ins in %s\n", qUtf8Printable(pluginSearchFolders().join(QStringLiteral(", "))));
    return 0;
}
