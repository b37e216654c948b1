#include "CreateCommand.h"
#include "PluginLoader.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    if (!arguments.isEmpty() && arguments.first() == QLatin1String("create"))
        return runCreateCommand(arguments.mid(1), stdout, stderr);
    if (!arguments.isEmpty() && (arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")))
        return runCreateCommand({QStringLiteral("--help")}, stdout, stderr);
    if (!arguments.isEmpty()) {
        std::fprintf(stderr, "genesor: unknown command '%s' (see genesor --help)\n", qUtf8Printable(arguments.first()));
        return ExitUsage;
    }

    QApplication application(argc, argv);
    LoadedPlugin loaded;
    QString error;
    if (!loadPlugin(defaultGenesorPluginPath(), loaded, error)) {
        QMessageBox::critical(nullptr, QStringLiteral("genesor"), error);
        return ExitFailure;
    }
    loaded.plugin->execute();
    return application.exec();
}
