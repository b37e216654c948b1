/*
 * Helpers for commands that write an object to a file: telling options from values, preparing the
 * output, reporting progress and result. prepareOutput comes before the work, because it refuses a
 * hopeless target and sets up the handling of signals; the streamOutput it sets is later passed to
 * reportWritten, which picks the stream of the success line by it.
 */
#include "CommandOutput.h"

#include "CurrentWork.h"
#include "Object.h"
#include "OutputTarget.h"
#include "ProgramStatus.h"
#include "SignalExit.h"
#include "TerminalProgress.h"

namespace cli {

bool looksLikeOption(const QString& argument)
{
    if (argument.size() < 2 || !argument.startsWith(QLatin1Char('-')))
        return false;
    // The number test makes -5 and -1e3 values, while -o stays an option.
    bool isNumber = false;
    argument.toDouble(&isNumber);
    return !isNumber;
}

bool takeProgressFlag(const QString& argument, std::optional<bool>& progress)
{
    if (argument != QLatin1String("--progress") && argument != QLatin1String("--no-progress"))
        return false;
    progress = argument == QLatin1String("--progress");
    return true;
}

bool splitInlineValue(QString& option, QString& value)
{
    if (!option.startsWith(QLatin1String("--")) || !option.contains(QLatin1Char('=')))
        return false;
    // The value is read before option is overwritten and runs from the first = to the end:
    // --output=a=b.ply gives --output and a=b.ply.
    value = option.section(QLatin1Char('='), 1);
    option = option.section(QLatin1Char('='), 0, 0);
    return true;
}

bool prepareOutput(const QString& path, std::FILE* err, bool& streamOutput)
{
    const QString problem = io::outputProblem(path);
    if (!problem.isEmpty()) {
        reportError(err, problem);
        return false;
    }
    streamOutput = io::outputIsStream(path);
    // The writer's temporary file is removed before the process ends.
    const char* what = streamOutput ? "the output is incomplete" : "the output file is left as it was";
    // Both lines are composed now because snprintf is not among the functions POSIX allows in a
    // signal handler.
    char interrupted[160], terminated[160];
    std::snprintf(interrupted, sizeof interrupted, "genesor: interrupted (SIGINT): %s\n", what);
    std::snprintf(terminated, sizeof terminated, "genesor: terminated (SIGTERM): %s\n", what);
    io::exitOnSignals(interrupted, terminated, TerminalProgress::clearFromSignalHandler);
    return true;
}

bool reportWriting(std::uint64_t done, std::uint64_t total)
{
    work::report(WorkPhase::Writing, done, total);
    return true;
}

void reportWritten(const Object& object, const QString& path, bool streamOutput, std::FILE* out, std::FILE* err)
{
    const int count = object.getSurfelCollection()->getNofSurfels();
    std::fprintf(streamOutput ? err : out, "%s: %d surfels -> %s\n", qUtf8Printable(escapeControlCharacters(object.getName())),
                 count, qUtf8Printable(escapeControlCharacters(path)));
    if (count == 0)
        reportError(err, QStringLiteral("warning: %1 has no surfels: several other tools refuse a PLY file with no vertices")
                             .arg(path));
}

} // namespace cli
