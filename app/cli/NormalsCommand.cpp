#include "NormalsCommand.h"

#include "CommandOutput.h"
#include "CreateCommand.h"
#include "CurrentWork.h"
#include "NeighbourHood.h"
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

// The estimator's leaf size, as the window and the sphere use it.
constexpr unsigned int leafSize = 10;
constexpr int defaultNeighbours = 20, fewestNeighbours = 3, mostNeighbours = 200;

enum class Orientation { Consistent, AwayFromCentroid, TowardsPlusZ, TowardsViewpoint };

struct NormalsRequest
{
    QString input, output;
    int neighbours = defaultNeighbours;
    Orientation orientation = Orientation::Consistent;
    QString orientText = QStringLiteral("consistent"); // as the recipe records it
    Vector3D viewpoint{0, 0, 0};
    std::optional<bool> progress; // --progress / --no-progress; else on a terminal only
};

// "X,Y,Z": three finite numbers.
std::optional<Vector3D> viewpoint(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return std::nullopt;
    float values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toFloat(&ok);
        if (!ok || !std::isfinite(values[i]))
            return std::nullopt;
    }
    return Vector3D(values[0], values[1], values[2]);
}

bool setOrientation(NormalsRequest& request, const QString& text)
{
    static const struct
    {
        const char* name;
        Orientation orientation;
    } rules[] = {{"consistent", Orientation::Consistent},
                 {"centroid", Orientation::AwayFromCentroid},
                 {"+z", Orientation::TowardsPlusZ}};
    for (const auto& rule : rules)
        if (text == QLatin1String(rule.name)) {
            request.orientation = rule.orientation;
            request.orientText = text;
            return true;
        }
    const std::optional<Vector3D> point = viewpoint(text);
    if (!point)
        return false;
    request.orientation = Orientation::TowardsViewpoint;
    request.viewpoint = *point;
    request.orientText = QStringLiteral("%1,%2,%3").arg(double(point->x)).arg(double(point->y)).arg(double(point->z));
    return true;
}

// Parses the arguments after "normals"; on error says why and returns nullopt.
std::optional<NormalsRequest> parseNormals(const QStringList& arguments, QString& error)
{
    NormalsRequest request;
    for (int i = 0; i < arguments.size(); ++i) {
        QString option = arguments[i];
        if (takeProgressFlag(option, request.progress))
            continue;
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
            value = arguments[++i];
        }
        if (output) {
            request.output = value;
        } else if (option == QLatin1String("--neighbours")) {
            bool ok = false;
            request.neighbours = value.trimmed().toInt(&ok);
            if (!ok || request.neighbours < fewestNeighbours || request.neighbours > mostNeighbours) {
                error = QStringLiteral("--neighbours must be a whole number from %1 to %2, not '%3'")
                            .arg(fewestNeighbours)
                            .arg(mostNeighbours)
                            .arg(value);
                return std::nullopt;
            }
        } else if (!setOrientation(request, value)) {
            error = QStringLiteral("--orient must be consistent, centroid, +z or a viewpoint X,Y,Z, not '%1'").arg(value);
            return std::nullopt;
        }
    }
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
    QStringList kept;
    for (const QString& comment : comments)
        if (comment.startsWith(QLatin1String("genesor ")) && !comment.startsWith(QLatin1String("genesor normals")))
            kept << comment;
    return kept;
}

// The mean of the points with a place: one NaN or infinite coordinate would
// leave no side to any normal.
Vector3D centroid(const Vector3D* points, std::size_t count)
{
    double sum[3] = {0, 0, 0};
    std::size_t placed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!points[i].isFinite())
            continue;
        for (int axis = 0; axis < 3; ++axis)
            sum[axis] += points[i][axis];
        ++placed;
    }
    return placed ? Vector3D(float(sum[0] / double(placed)), float(sum[1] / double(placed)), float(sum[2] / double(placed)))
                  : Vector3D(0, 0, 0);
}

// The normals of every surfel from the positions, turned by the request's
// rule, with tangent axes from the host's rule; false when the host stopped.
bool estimateFrames(SurfelCollection& surfels, const NormalsRequest& request)
{
    const std::size_t count = std::size_t(surfels.getNofSurfels());
    // The normals take the positions' place once the estimator has its own copy of them.
    const auto normals = std::make_unique_for_overwrite<Vector3D[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        normals[i] = surfels.at(int(i)).position;
    const Vector3D middle = request.orientation == Orientation::AwayFromCentroid ? centroid(normals.get(), count)
                                                                                 : Vector3D(0, 0, 0);
    {
        NeighbourHood estimator(normals.get(), unsigned(count), leafSize);
        estimator.setNofNeighbours(unsigned(request.neighbours));
        if (request.orientation == Orientation::Consistent)
            estimator.computeConsistentNormals(normals.get());
        else
            estimator.computeNormals(normals.get());
    }
    if (work::stopped())
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        SurfelRecord& record = surfels.at(int(i));
        Vector3D normal = normals[i];
        double side = 0.0; // positive when the normal already points the chosen way
        switch (request.orientation) {
        case Orientation::Consistent: break;
        case Orientation::AwayFromCentroid: side = Vector3D::dotProduct(normal, record.position - middle); break;
        case Orientation::TowardsPlusZ: side = normal.z; break;
        case Orientation::TowardsViewpoint: side = Vector3D::dotProduct(normal, request.viewpoint - record.position); break;
        }
        if (side < 0.0)
            normal = -normal;
        record.normal = normal;
        normal.getTwoOrthogonals(record.axisOne, record.axisTwo);
    }
    surfels.setPropertyDescriptor(SurfelInterface::BaseSurfel_PropertyDescriptor | SurfelInterface::TangentAxes, false);
    return true;
}

// The warnings and refusals that the cloud itself calls for; ExitSuccess to go on.
int checkCloud(const SurfelCollection& surfels, const NormalsRequest& request, std::FILE* err)
{
    const int count = surfels.getNofSurfels();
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
    if (count < request.neighbours)
        reportError(err, QStringLiteral("warning: %1 has only %2 points: each normal is estimated from all of them, not %3")
                             .arg(request.input)
                             .arg(count)
                             .arg(request.neighbours));
    return ExitSuccess;
}

} // namespace

int runNormalsCommand(const QStringList& arguments, std::FILE* out, std::FILE* err)
{
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h")))
        return printUsage(out, err, defaultGenesorPluginPath());
    QString error;
    const std::optional<NormalsRequest> request = parseNormals(arguments, error);
    if (!request) {
        reportError(err, error);
        return ExitUsage;
    }
    bool streamOutput = false;
    if (!prepareOutput(request->output, err, streamOutput))
        return ExitFailure;

    TerminalProgress progress(err, request->input, request->progress.value_or(isatty(fileno(err)) == 1));
    const WorkScope scope(&progress);
    QStringList warnings, comments;
    const std::unique_ptr<Object> object = ply::readPly(request->input, error, &warnings, &comments);
    if (!object) {
        progress.clear();
        reportError(err, error);
        return ExitFailure;
    }
    progress.clear();
    // Normals missing from the input are what this command is for.
    for (const QString& warning : warnings)
        if (!warning.contains(QLatin1String("has no normals")))
            reportError(err, QStringLiteral("warning: ") + warning);
    SurfelCollection& surfels = *object->getSurfelCollection();
    if (const int status = checkCloud(surfels, *request, err); status != ExitSuccess)
        return status;

    if (!estimateFrames(surfels, *request)) {
        progress.clear();
        reportError(err, QStringLiteral("Not enough memory to estimate the normals of %1: %2.")
                             .arg(request->input, work::failure()));
        return ExitFailure;
    }
    const QStringList recipe = keptRecipes(comments)
                               << QStringLiteral("genesor normals neighbours=%1 orient=%2")
                                      .arg(request->neighbours)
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
