/*
 * Replaces the normals and tangent axes of a point cloud and writes it back out. Control runs
 * straight down runNormalsCommand: parse, prepare the output, read, check the cloud, estimate,
 * write. The first step that fails ends the run, so writing is reached only with finished normals.
 * Parsing fills one request, which the later steps only read, and the surfels are changed in place
 * inside the object that was read.
 */
#include "NormalsCommand.h"

#include "CommandOutput.h"
#include "CreateCommand.h"
#include "CurrentWork.h"
#include "NormalFrames.h"
#include "Object.h"
#include "PlyReader.h"
#include "PlyWriter.h"
#include "PluginLoader.h"
#include "ProgramStatus.h"
#include "TerminalProgress.h"

#include <unistd.h>

#include <cmath>
#include <memory>
#include <optional>

namespace cli {

namespace {

// Both bounds are inclusive. fewestNeighbours is also the smallest cloud checkCloud accepts, and
// its message there spells the 3 out as text.
constexpr int defaultNeighbours = 20, fewestNeighbours = 3, mostNeighbours = 200;

// The initial values stand for options not given. An empty input or output means "not given";
// parseNormals refuses both at its end, so a request it returns has the two paths.
struct NormalsRequest
{
    QString input, output;
    NormalFrameOptions frames{NormalOrientation::Consistent, defaultNeighbours, {0, 0, 0}};
    // Must change together with frames.orientation, or the recipe would name another rule than the
    // one used; setOrientation sets both.
    QString orientText = QStringLiteral("consistent"); // as the recipe records it
    std::optional<bool> progress; // --progress / --no-progress; else on a terminal only
};

// "X,Y,Z": three finite numbers.
std::optional<Vector3D> viewpoint(const QString& text)
{
    // Empty parts are kept, so "1,,2" passes the count of three and is refused at its empty middle
    // number, while "1,2" is refused by the count.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return std::nullopt;
    float values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toFloat(&ok);
        // toFloat also accepts "nan" and "inf", so parsing alone does not guarantee a usable
        // viewpoint.
        if (!ok || !std::isfinite(values[i]))
            return std::nullopt;
    }
    return Vector3D(values[0], values[1], values[2]);
}

// Tries the fixed names first, by exact and case-sensitive match, then a viewpoint. The request is
// touched only once the text is known to be good; on false it is unchanged.
bool setOrientation(NormalsRequest& request, const QString& text)
{
    static const struct
    {
        const char* name;
        NormalOrientation orientation;
    } rules[] = {{"consistent", NormalOrientation::Consistent},
                 {"centroid", NormalOrientation::AwayFromCentroid},
                 {"+z", NormalOrientation::TowardsPlusZ}};
    for (const auto& rule : rules)
        if (text == QLatin1String(rule.name)) {
            request.frames.orientation = rule.orientation;
            request.orientText = text;
            return true;
        }
    const std::optional<Vector3D> point = viewpoint(text);
    if (!point)
        return false;
    request.frames.orientation = NormalOrientation::TowardsEye;
    request.frames.viewpoint = *point;
    // Rebuilt from the parsed numbers rather than copied, so the recipe has one form: "1, 2.50, 3"
    // is recorded as "1,2.5,3".
    request.orientText = QStringLiteral("%1,%2,%3").arg(double(point->x)).arg(double(point->y)).arg(double(point->z));
    return true;
}

// Parses the arguments after "normals"; on error says why and returns nullopt.
std::optional<NormalsRequest> parseNormals(const QStringList& arguments, QString& error)
{
    NormalsRequest request;
    for (int i = 0; i < arguments.size(); ++i) {
        QString option = arguments[i];
        // Tested first because these flags take no value and would otherwise be refused below as
        // unknown options.
        if (takeProgressFlag(option, request.progress))
            continue;
        // A lone "-" counts as the input name, not as an option.
        if (!option.startsWith(QLatin1Char('-')) || option == QLatin1String("-")) {
            if (!request.input.isEmpty()) {
                error = QStringLiteral("normals reads one file, not also '%1'").arg(option);
                return std::nullopt;
            }
            request.input = option;
            continue;
        }
        QString value;
        const bool hasValue = splitInlineValue(option, value);
        const bool output = option == QLatin1String("-o") || option == QLatin1String("--output");
        // The name is checked before a value is looked for, so a mistyped last option is reported
        // as unknown and not as lacking a value.
        if (!output && option != QLatin1String("--neighbours") && option != QLatin1String("--orient")) {
            error = QStringLiteral("unknown option '%1' for normals (see genesor --help)").arg(option);
            return std::nullopt;
        }
        if (!hasValue) {
            // A viewpoint may start with a minus sign: "-1,0,5".
            const bool isValue = i + 1 < arguments.size()
                                 && (!looksLikeOption(arguments[i + 1])
                                     || (option == QLatin1String("--orient") && viewpoint(arguments[i + 1])));
            if (!isValue) {
                error = QStringLiteral("option %1 needs a value").arg(option);
                return std::nullopt;
            }
            // Steps past the value, so that the loop does not take it for the input file next.
            value = arguments[++i];
        }
        if (output) {
            request.output = value;
        } else if (option == QLatin1String("--neighbours")) {
            bool ok = false;
            // toInt fails on "2.5", on words and on numbers too large for an int. The range check
            // comes before the cast to unsigned, where a negative number would wrap. With the
            // bounds above, 200 passes and 201 does not.
            const int neighbours = value.trimmed().toInt(&ok);
            if (!ok || neighbours < fewestNeighbours || neighbours > mostNeighbours) {
                error = QStringLiteral("--neighbours must be a whole number from %1 to %2, not '%3'")
                            .arg(fewestNeighbours)
                            .arg(mostNeighbours)
                            .arg(value);
                return std::nullopt;
            }
            request.frames.neighbours = unsigned(neighbours);
        } else if (!setOrientation(request, value)) {
            error = QStringLiteral("--orient must be consistent, centroid, +z or a viewpoint X,Y,Z, not '%1'").arg(value);
            return std::nullopt;
        }
    }
    // Checked only after the loop, since the file and the options may come in any order.
    if (request.input.isEmpty()) {
        error = QStringLiteral("normals needs a point cloud: genesor normals IN.ply -o OUT.ply");
        return std::nullopt;
    }
    if (request.output.isEmpty()) {
        error = QStringLiteral("no output file: give -o FILE.ply");
        return std::nullopt;
    }
    return request;
}

// The source's recipe lines, those that say how the cloud was made, without
// the normals they had: the new ones replace them.
QStringList keptRecipes(const QStringList& comments)
{
    // Of "genesor create ...", "genesor normals ..." and "scanned outdoors" only the first is
    // kept, so running the command on its own output still leaves one normals line. The order is
    // preserved.
    QStringList kept;
    for (const QString& comment : comments)
        if (comment.startsWith(QLatin1String("genesor ")) && !comment.startsWith(QLatin1String("genesor normals")))
            kept << comment;
    return kept;
}

// Every surfel's normal and tangent axes by the request's rule; false when the host stopped.
bool estimateFrames(SurfelCollection& surfels, const NormalsRequest& request)
{
    const bool estimated = estimateNormalFrames(
        surfels, request.frames,
        [&](std::size_t i, const Vector3D& normal, const Vector3D& axisOne, const Vector3D& axisTwo) {
            SurfelRecord& record = surfels.at(int(i));
            record.normal = normal;
            record.axisOne = axisOne;
            record.axisTwo = axisTwo;
        });
    // Set only after a complete estimate, so a stopped run never marks the collection as having
    // tangent axes.
    if (estimated)
        surfels.setPropertyDescriptor(SurfelInterface::BaseSurfel_PropertyDescriptor | SurfelInterface::TangentAxes,
                                      false);
    return estimated;
}

// The warnings and refusals that the cloud itself calls for; ExitSuccess to go on.
int checkCloud(const SurfelCollection& surfels, const NormalsRequest& request, std::FILE* err)
{
    const int count = surfels.getNofSurfels();
    // An empty cloud ends here too. This is the only refusal; the two cases below warn and go on.
    if (count < fewestNeighbours) {
        reportError(err, QStringLiteral("%1 has %2 points: a normal needs at least 3").arg(request.input).arg(count));
        return ExitFailure;
    }
    std::size_t unplaced = 0;
    for (int i = 0; i < count; ++i)
        unplaced += !surfels.at(i).position.isFinite();
    if (unplaced > 0)
        reportError(err, QStringLiteral("warning: %1 has %2 points with a NaN or infinite coordinate: they get the zero normal")
                             .arg(request.input)
                             .arg(unplaced));
    // With the default of 20 neighbours, a cloud of 10 points gets this warning and is still
    // processed. The cast loses nothing, as parsing caps the value at 200.
    if (count < int(request.frames.neighbours))
        reportError(err, QStringLiteral("warning: %1 has only %2 points: each normal is estimated from all of them, not %3")
                             .arg(request.input)
                             .arg(count)
                             .arg(request.frames.neighbours));
    return ExitSuccess;
}

} // namespace

int runNormalsCommand(const QStringList& arguments, std::FILE* out, std::FILE* err)
{
    // Looked for before parsing, so help is printed even when the other arguments are wrong.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h")))
        return printUsage(out, err, defaultGenesorPluginPath());
    QString error;
    const std::optional<NormalsRequest> request = parseNormals(arguments, error);
    if (!request) {
        reportError(err, error);
        return ExitUsage;
    }
    bool streamOutput = false;
    // Done before the read, so that an unusable output costs no reading or estimating.
    if (!prepareOutput(request->output, err, streamOutput))
        return ExitFailure;

    TerminalProgress progress(err, request->input, request->progress.value_or(isatty(fileno(err)) == 1));
    // Holds the address of progress, which must therefore be declared first: locals are destroyed
    // in reverse order.
    const WorkScope scope(&progress);
    QStringList warnings, comments;
    const std::unique_ptr<Object> object = ply::readPly(request->input, error, &warnings, &comments);
    if (!object) {
        progress.clear();
        reportError(err, error);
        return ExitFailure;
    }
    // The status line has to go before messages are printed, or they would continue it on the same
    // terminal row.
    progress.clear();
    // Normals missing from the input are what this command is for.
    for (const QString& warning : warnings)
        if (!warning.contains(QLatin1String("has no normals")))
            reportError(err, QStringLiteral("warning: ") + warning);
    // Refers into object, so the new normals are already in what writePly is given.
    SurfelCollection& surfels = *object->getSurfelCollection();
    if (const int status = checkCloud(surfels, *request, err); status != ExitSuccess)
        return status;

    if (!estimateFrames(surfels, *request)) {
        progress.clear();
        reportError(err, QStringLiteral("Not enough memory to estimate the normals of %1: %2.")
                             .arg(request->input, work::failure()));
        return ExitFailure;
    }
    // The new line goes last, after the steps that made the cloud. With no options it reads
    // "genesor normals neighbours=20 orient=consistent".
    const QStringList recipe = keptRecipes(comments)
                               << QStringLiteral("genesor normals neighbours=%1 orient=%2")
                                      .arg(request->frames.neighbours)
                                      .arg(request->orientText);
    const bool written = ply::writePly(request->output, *object, recipe, error, reportWriting);
    progress.clear();
    if (!written) {
        reportError(err, error);
        return ExitFailure;
    }
    reportWritten(*object, request->output, streamOutput, out, err);
    return ExitSuccess;
}

void printNormalsUsage(std::FILE* out)
{
    // The three numbers come from the constants parseNormals checks against; their order must
    // match the %d places.
    std::fprintf(out,
                 "Options of normals (genesor normals IN.ply -o OUT.ply [OPTIONS]):\n"
                 "  -o, --output FILE.ply  the file to write (required); the normals of IN.ply are replaced\n"
                 "  --neighbours K         neighbours per normal, the point's own included: %d to %d, default %d\n"
                 "  --orient RULE          consistent (default): neighbours agree, on any shape;\n"
                 "                         centroid: away from the centroid; +z: towards +z;\n"
                 "                         X,Y,Z: towards that viewpoint\n"
                 "  --progress, --no-progress  as for create\n",
                 fewestNeighbours, mostNeighbours, defaultNeighbours);
}

} // namespace cli
