/*
 * Picks what to run from the first argument. The normals and create commands, help, version and
 * plugin list return before the display check and before main creates a QApplication. The other
 * arguments select one of three modes, which share the display check, the surface format and the
 * application object. The chosen mode's result becomes the exit status, while arguments refused
 * here end in usageError.
 */
#include "CreateCommand.h"
#include "GenesorVersion.h"
#include "NormalsCommand.h"
#include "OpenGLDriver.h"
#include "PluginLoader.h"
#include "ProgramStatus.h"
#include "SurfelView.h"
#include "WindowCommands.h"

#include <QApplication>
#include <QFileInfo>
#include <QSurfaceFormat>

#include <cstdio>
#include <optional>

namespace {

int usageError(const QString& message)
{
    std::fprintf(stderr, "genesor: %s (see genesor --help)\n", qUtf8Printable(escapeControlCharacters(message)));
    return ExitUsage;
}

// A whole number of at least minimum, or nothing.
std::optional<int> count(const QString& text, int minimum)
{
    // toInt clears ok for text that is not a whole number or does not fit an int, so with minimum
    // 1 both "12x" and "0" give nothing.
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= minimum ? std::optional<int>(value) : std::nullopt;
}

} // namespace

int main(int argc, char* argv[])
{
    // No application object exists yet, so QCoreApplication::arguments() cannot be used here.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    if (!arguments.isEmpty() && arguments.first() == QLatin1String("normals"))
        return cli::runNormalsCommand(arguments.mid(1), stdout, stderr);
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("create"))
        return cli::runCreateCommand(arguments.mid(1), stdout, stderr);
    // Arguments after --help are dropped.
    if (!arguments.isEmpty() && (arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")))
        return cli::runCreateCommand({QStringLiteral("--help")}, stdout, stderr);

    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--version")) {
        if (arguments.size() != 1)
            return usageError(QStringLiteral("--version takes no arguments"));
        std::printf("genesor %s\n", GENESOR_VERSION_STRING);
        return ExitSuccess;
    }
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--list-plugins"))
        return arguments.size() == 1 ? listPlugins(stdout) : usageError(QStringLiteral("--list-plugins takes no arguments"));

    // The mode options count only in first place: in "a.ply --screenshot" the option reaches the
    // loop below and is refused as an unknown command.
    enum class Mode { Window, Screenshot, Benchmark } mode = Mode::Window;
    int frames = 0;
    int surfels = 1000000;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--screenshot")) {
        mode = Mode::Screenshot; // its arguments are read by runScreenshot
    } else if (!arguments.isEmpty() && arguments.first() == QLatin1String("--benchmark-frames")) {
        const std::optional<int> n = arguments.size() >= 2 ? count(arguments[1], 1) : std::nullopt;
        if (!n)
            return usageError(QStringLiteral("--benchmark-frames needs a number of frames of at least 1"));
        frames = *n;
        // Only 2 or 4 arguments get through: "--benchmark-frames 100" keeps 1000000 surfels,
        // adding "--surfels 5000" uses 5000, and "--surfels" without its number is a usage error.
        if (arguments.size() == 4 && arguments[2] == QLatin1String("--surfels")) {
            const std::optional<int> m = count(arguments[3], 1);
            if (!m)
                return usageError(QStringLiteral("--surfels needs a number of surfels of at least 1"));
            surfels = *m;
        } else if (arguments.size() != 2) {
            return usageError(QStringLiteral("--benchmark-frames N takes only --surfels M after it"));
        }
        mode = Mode::Benchmark;
    } else {
        // genesor FILE.ply ...: what is neither an option nor a file is a mistyped command.
        for (const QString& argument : arguments)
            if (argument.startsWith(QLatin1Char('-'))
                || (!argument.endsWith(QLatin1String(".ply"), Qt::CaseInsensitive) && !QFileInfo::exists(argument))) {
                // A missing "scan.ply" passes and is left to runMainWindow, while a missing
                // "scan.pyl" is refused here. A leading dash is refused even if such a file
                // exists; "./-a.ply" gets round that.
                return usageError(QStringLiteral("unknown command '%1'").arg(argument));
            }
    }

    // QApplication aborts the process when it finds no display, so this check comes first to give
    // a plain message and a normal exit status. A set QT_QPA_PLATFORM, such as offscreen, skips
    // it, as that platform may need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "genesor: no display for the window: run it in a desktop session or under xvfb-run -a\n");
        return ExitFailure;
    }
    // Set before the application is built, so that the OpenGL contexts made from then on start
    // from this format.
    QSurfaceFormat::setDefaultFormat(surfelViewFormat());
    QApplication application(argc, argv);
    int status = ExitFailure;
    switch (mode) {
    case Mode::Screenshot:
        status = runScreenshot(arguments.mid(1));
        break;
    case Mode::Benchmark:
        status = runFrameBenchmark(frames, surfels);
        break;
    case Mode::Window:
        status = runMainWindow(arguments);
        break;
    }
    // Before the application closes the display, which unloads the driver.
    keepOpenGLDriversLoaded();
    return status;
}
