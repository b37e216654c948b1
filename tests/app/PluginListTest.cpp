/*
 * Runs the program with --list-plugins in a child process and checks its exit status, standard
 * output and standard error. listPlugins gives the child a plug-in path and a data folder chosen
 * by the test, then returns the output as lines. The tests compare these with tab-separated
 * records: the word plugin, a name, a description and a file for a library that loads, or the word
 * skipped, a file and a reason for one that does not.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Outcome
{
    // The exit code, or -1 when the process did not exit normally.
    int status;
    // Empty lines are dropped, so the newline that ends the last record adds no entry.
    QStringList lines;
    QString err;
};

// dataHome stands for XDG_DATA_HOME: an empty folder by default, so that the
// user's own plug-ins stay out of the tests.
Outcome listPlugins(const QStringList& arguments, const QString& pluginPath, const QString& dataHome = {})
{
    // Lives until the function returns, so the folder still exists while the child searches it.
    QTemporaryDir emptyDataHome;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GENESOR_PLUGIN_PATH"), pluginPath);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.isEmpty() ? emptyDataHome.path() : dataHome);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(GENESOR_PROGRAM), QStringList{QStringLiteral("--list-plugins")} + arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

TEST(PluginList, NamesEachPluginWithItsPlainDescriptionAndFileAndEachSkippedLibraryWithItsReason)
{
    // The listing prints canonical paths, so the expected ones are resolved too; a build path that
    // runs through a symbolic link would not compare equal otherwise.
    const QString plugin = QFileInfo(QStringLiteral(GENESOR_PLUGIN_FILE)).canonicalFilePath();
    const QString notAPlugin = QFileInfo(QStringLiteral(NOT_A_PLUGIN_FILE)).canonicalFilePath();
    // The plug-in's own folder is searched anyway; naming it again lists it once.
    const Outcome result = listPlugins({}, QFileInfo(notAPlugin).path() + QLatin1Char(':') + QFileInfo(plugin).path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.err.isEmpty()) << qPrintable(result.err);
    EXPECT_EQ(result.lines,
              (QStringList{QStringLiteral("plugin\tGenesor ...\tThis is a Genesor plugin Enter here a short description of "
                                          "this plugin You may even use simple HTML formated text\t")
                               + plugin,
                           QStringLiteral("skipped\t%1\t%1 is not a plug-in: it does not export createPlugin, "
                                          "getPluginName, getPluginDescription")
                               .arg(notAPlugin)}));
}

TEST(PluginList, SearchesThePerUserFolderThenThePathAndSkipsALibraryWithAnUnresolvedSymbolWithItsReason)
{
    QTemporaryDir dataHome;
    const QString userFolder = dataHome.filePath(QStringLiteral("genesor/plugins"));
    // The per-user folder is genesor/plugins below the data home. A copy of the library goes
    // there, so this plug-in can be found through that folder and not through the path variable.
    ASSERT_TRUE(QDir().mkpath(userFolder));
    const QString other = userFolder + QStringLiteral("/libother_plugin.so");
    ASSERT_TRUE(QFile::copy(QStringLiteral(OTHER_PLUGIN_FILE), other));
    const QString unresolved = QFileInfo(QStringLiteral(UNRESOLVED_PLUGIN_FILE)).canonicalFilePath();

    const Outcome result = listPlugins({}, QFileInfo(unresolved).path(), dataHome.path());
    EXPECT_EQ(result.status, 0) << qPrintable(result.err);
    // Three records are expected: Genesor's own plug-in, the copy in the user folder and the
    // library that cannot load. The test stops here on another count, because the lines are
    // indexed below.
    ASSERT_EQ(result.lines.size(), 3) << qPrintable(result.lines.join('\n')) << qPrintable(result.err);
    EXPECT_TRUE(result.lines[0].startsWith(QLatin1String("plugin\tGenesor ...\t")));
    EXPECT_EQ(result.lines[1],
              QStringLiteral("plugin\tOther plug-in\tA plug-in that is not Genesor's\t") + QFileInfo(other).canonicalFilePath());
    EXPECT_TRUE(result.lines[2].startsWith(QStringLiteral("skipped\t%1\t").arg(unresolved))) << qPrintable(result.lines[2]);
    EXPECT_TRUE(result.lines[2].contains(
        QLatin1String("undefined symbol: _ZN15PluginInterfaceC2Ev (PluginInterface::PluginInterface()): each plug-in library "
                      "defines PluginInterface's members, as genesor_add_plugin does for it")))
        << qPrintable(result.lines[2]);
}

// The extra argument gives status 2 and one message, and nothing is listed.
TEST(PluginList, TakesNoArguments)
{
    const Outcome result = listPlugins({QStringLiteral("extra")}, {});
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.lines.isEmpty());
    EXPECT_EQ(result.err, QStringLiteral("genesor: --list-plugins takes no arguments (see genesor --help)\n"));
}
