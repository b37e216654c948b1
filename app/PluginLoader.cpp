/*
 * Finds plug-in libraries, loads them through their three entry points and lists them on a stream.
 * The search folders feed findPluginLibraries, whose paths go through loadPluginLibraries to
 * loadPlugin, one call per path; a failure there becomes a reason beside the path and the next
 * library is tried. A plug-in object, once created, is kept in one process-wide list and never
 * deleted. listPlugins makes the application before it loads anything, an order the loading
 * functions leave to their callers.
 */
#include "PluginLoader.h"

#include "HeadlessApplication.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <QTextDocumentFragment>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {
// Plug-in objects are never deleted (their interface has no virtual
// destructor); keeping them here keeps them reachable to the end.
std::vector<PluginInterface*>& keptPlugins()
{
    static auto* plugins = new std::vector<PluginInterface*>;
    return *plugins;
}

// The folder of the running program, known before any QApplication exists.
QString programFolder()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

// "PATH: what the dynamic loader said", from QLibrary's longer message; a
// missing symbol gets its C++ name beside it, and what to do when it is
// one of PluginInterface's members.
QString explainLoadError(const QString& path, const QString& error)
{
    // Takes the loader's words out of QLibrary's: "Cannot load library /p/x.so: (/p/x.so:
    // undefined symbol: f)" yields the text inside the outer brackets. The greedy group runs to
    // the last bracket, so brackets within the reason survive. An error worded otherwise is kept
    // whole.
    static const QRegularExpression qtWording(QStringLiteral("^Cannot load library .*: \\((.*)\\)$"),
                                              QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch wording = qtWording.match(error);
    QString reason = wording.hasMatch() ? wording.captured(1) : error;
    if (reason.startsWith(path + QStringLiteral(": ")))
        reason = reason.mid(path.size() + 2);
    reason = path + QStringLiteral(": ") + reason;
    static const QRegularExpression undefined(QStringLiteral("undefined symbol: ([A-Za-z0-9_.$]+)"));
    const QRegularExpressionMatch match = undefined.match(reason);
    if (!match.hasMatch())
        return reason;
    int status = 0;
    // The demangled name is a malloc'd buffer, hence std::free as the deleter.
    // _ZN15PluginInterface7executeEv becomes PluginInterface::execute(), which gets the advice
    // below; a name that is not a mangled one gives a non-zero status and leaves the reason as it
    // is.
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(match.captured(1).toLatin1().constData(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !name)
        return reason;
    const QString symbol = QString::fromLatin1(name.get());
    reason += QStringLiteral(" (%1)").arg(symbol);
    if (symbol.startsWith(QLatin1String("PluginInterface::")) || symbol.startsWith(QLatin1String("vtable for PluginInterface")))
        reason += QStringLiteral(": each plug-in library defines PluginInterface's members, as genesor_add_plugin "
                                 "does for it (see the plug-in guide)");
    return reason;
}
} // namespace

// loaded is written only after the last check has passed, so on failure it is as the caller passed
// it in; PluginLibrary::loaded() relies on its plugin pointer staying null.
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
    // Every symbol bound now: a library with one missing fails here, with
    // the loader's reason, instead of ending the process at its first call.
    QLibrary library(file.absoluteFilePath());
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        error = explainLoadError(file.absoluteFilePath(), library.errorString());
        return false;
    }
    // resolve looks symbols up by their plain names, so a plug-in has to export these three with C
    // linkage. All are looked up before any is tested, so the message names every missing one.
    const auto create = reinterpret_cast<CreatePluginFunction>(library.resolve("createPlugin"));
    const auto name = reinterpret_cast<GetPluginNameFunction>(library.resolve("getPluginName"));
    const auto description = reinterpret_cast<GetPluginDescriptionFunction>(library.resolve("getPluginDescription"));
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
    // The QLibrary object going out of scope does not unload the file, since only unload() does
    // that; the code behind the kept pointer stays mapped.
    keptPlugins().push_back(plugin);
    loaded.path = path;
    loaded.name = QString::fromUtf8(name());
    loaded.description = QString::fromUtf8(description());
    loaded.plugin = plugin;
    return true;
}

std::vector<PluginLibrary> loadPluginLibraries(const QStringList& paths)
{
    std::vector<PluginLibrary> libraries;
    for (const QString& path : paths) {
        PluginLibrary library{path, {}, {}};
        loadPlugin(path, library.plugin, library.reason);
        libraries.push_back(library);
    }
    return libraries;
}

QString userPluginFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || QDir::isRelativePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data + QStringLiteral("/genesor/plugins"));
}

// The first two entries are fixed, program folder then user folder, whether or not they exist: the
// help of create prints them by position and takes the rest for GENESOR_PLUGIN_PATH.
QStringList pluginSearchFolders()
{
    // Not the program's own folder: installed, that is /usr/bin, where other
    // *.so files live (ld.so, the dynamic loader).
    QStringList folders{QDir::cleanPath(QDir(programFolder()).filePath(QStringLiteral(GENESOR_PLUGIN_FOLDER))),
                        userPluginFolder()};
    const QString extra = qEnvironmentVariable("GENESOR_PLUGIN_PATH");
    // "/a::/b" adds /a and /b; an empty part would otherwise make QDir search the current
    // directory.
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
            // Symbolic links are resolved before the comparison, so a library reachable from two
            // folders is listed once, at its first place in the search order.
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
    // Qt gives an empty canonical path for a missing file, so the cleaned path stands in, for the
    // help and the error message to show.
    return file.exists() ? file.canonicalFilePath() : QDir::cleanPath(file.filePath());
}

int listPlugins(std::FILE* out)
{
    ensureHeadlessApplication();
    const std::vector<PluginLibrary> libraries = loadPluginLibraries(findPluginLibraries());
    // simplified() turns tabs and line breaks into single spaces, so a name, description or reason
    // can neither add a field nor split the line.
    for (const PluginLibrary& library : libraries) {
        if (library.loaded())
            std::fprintf(out, "plugin\t%s\t%s\t%s\n", qUtf8Printable(library.plugin.name.simplified()),
                         qUtf8Printable(QTextDocumentFragment::fromHtml(library.plugin.description).toPlainText().simplified()),
                         qUtf8Printable(library.path));
        else
            std::fprintf(out, "skipped\t%s\t%s\n", qUtf8Printable(library.path), qUtf8Printable(library.reason.simplified()));
    }
    // Goes to stderr, leaving out empty for a program that reads the list.
    if (libraries.empty())
        std::fprintf(stderr, "genesor: no plug-ins in %s\n", qUtf8Printable(pluginSearchFolders().join(QStringLiteral(", "))));
    return 0;
}
