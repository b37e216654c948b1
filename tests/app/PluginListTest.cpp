/*
 * Runs the built program with --list-plugins as a child process and checks its exit status,
 * standard output and standard error. listPlugins passes the search folders in an environment
 * variable and returns an Outcome, which the tests compare with the exact text expected.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct Outcome
{
    // The exit code, or -1 after a crash, which no test expects.
    int status;
    QStringList lines;
    QString err;
};

Outcome listPlugins(const QStringList& arguments, const QString& pluginPath)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set in a copy of the test's own environment: the child inherits the rest, and any value
    // already there is replaced.
    environment.insert(QStringLiteral("GENESOR_PLUGIN_PATH"), pluginPath);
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
    // Canonical, because these paths are compared with the printed ones character by character.
    const QString plugin = QFileInfo(QStringLiteral(GENESOR_PLUGIN_FILE)).canonicalFilePath();
    const QString notAPlugin = QFileInfo(QStringLiteral(NOT_A_PLUGIN_FILE)).canonicalFilePath();
    // The plug-in's own folder is searched anyway; naming it again lists it once.
    const Outcome result = listPlugins({}, QFileInfo(notAPlugin).path() + QLatin1Char(':') + QFileInfo(plugin).path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.err.isEmpty()) << qPrintable(result.err);
    // Columns are separated by tabs. Each run of HTML tags in the description becomes one blank:
    // "plugin<ul><li>Enter" is listed as "plugin Enter".
    EXPECT_EQ(result.lines,
              (QStringList{QStringLiteral("plugin\tGenesor ...\tThis is a Genesor plugin Enter here a short description of "
                                          "this plugin You may even use simple HTML formated text\t")
                               + plugin,
                           QStringLiteral("skipped\t%1\t%1 is not a plug-in: it does not export createPlugin, "
                                          "getPluginName, getPluginDescription")
                               .arg(notAPlugin)}));
}

TEST(PluginList, TakesNoArguments)
{
    const Outcome result = listPlugins({QStringLiteral("extra")}, {});
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.lines.isEmpty());
    EXPECT_EQ(result.err, QStringLiteral("genesor: --list-plugins takes no arguments (see genesor --help)\n"));
}
