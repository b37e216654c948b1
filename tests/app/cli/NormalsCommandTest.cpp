// genesor normals: each option on clouds whose true normals are known, the
// recipe in the header, and the bad and odd inputs.

#include "OrthonormalFrame.h"
#include "RefusedCalls.h"
#include "estimator/SampledShapes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// What one run left behind. The standard output stays as raw bytes because with "-o -" it carries
// a binary PLY file, while the standard error is decoded to text so whole messages can be
// compared.
struct Outcome
{
    // The program's own exit code, or -1 when it crashed or was killed by a signal, so an abnormal
    // end cannot match any status expected here (0, 1, 2 or 130).
    int status;
    QByteArray out;
    QString err;
};

// Runs the program to its end and collects everything it printed. The entries of environment have
// the form NAME=VALUE and are added to the inherited environment, replacing variables of the same
// name.
Outcome genesor(const QStringList& arguments, const QStringList& environment = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Splits at the first '=' only: section 0 to 0 is the name, and section 1 onwards is the rest,
    // so a value may contain '=' itself.
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(GENESOR_PROGRAM), arguments);
    // Ten minutes in place of Qt's default of 30 seconds, since some runs handle hundreds of
    // thousands of points.
    process.waitForFinished(600000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            QString::fromUtf8(process.readAllStandardError())};
}

// A binary PLY file of positions only, with the given comments.
void writePositions(const QString& path, const std::vector<Vector3D>& points, const QStringList& comments = {})
{
    QFile file(path);
    // A fatal assertion needs a function returning void, which is why this helper hands nothing
    // back.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    QByteArray header = "ply\nformat binary_little_endian 1.0\n";
    for (const QString& comment : comments)
        header += "comment " + comment.toUtf8() + '\n';
    header += "element vertex " + QByteArray::number(qsizetype(points.size()))
              + "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    file.write(header);
    // The vectors are written as they lie in memory. This fits the header only while Vector3D is
    // exactly three packed floats (12 bytes) and the machine is little-endian. The file is closed
    // when the function returns, so a program started afterwards sees all of it.
    file.write(reinterpret_cast<const char*>(points.data()), qint64(points.size() * sizeof(Vector3D)));
}

// A surfel file taken apart. The four vectors run in parallel: index i in each belongs to the i-th
// surfel of the file. The header holds its lines in order, without end_header.
struct Surfels
{
    QList<QByteArray> header;
    std::vector<Vector3D> positions, normals, axesOne, axesTwo;
};

// Our twelve-property file.
Surfels readSurfels(const QByteArray& data)
{
    Surfels s;
    const qsizetype end = data.indexOf("end_header\n");
    // Non-fatal checks are used here because a function that returns a value cannot hold a fatal
    // one.
    EXPECT_GE(end, 0);
    s.header = data.left(end).split('\n');
    const QByteArray body = data.mid(end + qsizetype(std::strlen("end_header\n")));
    // One surfel is 12 floats of 4 bytes, 48 in all. A remainder means a truncated body or stray
    // bytes after it.
    EXPECT_EQ(body.size() % 48, 0);
    // The condition stops before an incomplete last record, so the copy below does not read past
    // the end: with 100 bytes, records at 0 and 48 are read and the last 4 bytes are left.
    for (qsizetype at = 0; at + 48 <= body.size(); at += 48) {
        Vector3D v[4];
        // Copied rather than cast, because the body starts wherever the text header ends and need
        // not be aligned for floats.
        std::memcpy(v, body.constData() + at, sizeof v);
        s.positions.push_back(v[0]);
        s.normals.push_back(v[1]);
        s.axesOne.push_back(v[2]);
        s.axesTwo.push_back(v[3]);
    }
    return s;
}

Surfels readSurfels(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    return readSurfels(file.readAll());
}

// A model of genesor create, with its normals, and the same points without them.
SampledShape createdModel(const QStringList& create, const QString& positionsPath, QStringList& comments)
{
    // The full model goes to a second file beside positionsPath. Its normals become the truth, and
    // its positions are written again in the same order, so truth and later results can be
    // compared index by index.
    const QString made = positionsPath + QStringLiteral(".made.ply");
    const Outcome result = genesor(QStringList{"create"} << create << "-o" << made);
    EXPECT_EQ(result.status, 0) << qPrintable(result.err);
    const Surfels model = readSurfels(made);
    comments.clear();
    // Keeps just the program's own comments. The 8 characters of "comment " are cut off because
    // writePositions puts that prefix back.
    for (const QByteArray& line : model.header)
        if (line.startsWith("comment genesor"))
            comments << QString::fromUtf8(line.mid(8));
    writePositions(positionsPath, model.positions, comments);
    return {model.positions, model.normals};
}

} // namespace

// Runs the command over a torus, a sphere and an edge model, and judges each result by the share
// of normals that agree with the orientation asked for. The last case's output is then fed back in
// for the rerun at the end.
TEST(NormalsCommand, EachOrientationOnCloudsWithKnownNormals)
{
    QTemporaryDir folder;
    const QString torus = folder.filePath(QStringLiteral("torus.ply"));
    const SampledShape ring = sampledTorus(40000, 3, 1, 4);
    writePositions(torus, ring.points);
    QStringList sphereRecipe, edgeRecipe;
    const QString sphere = folder.filePath(QStringLiteral("sphere.ply"));
    const SampledShape ball = createdModel({"sphere", "--levels", "7"}, sphere, sphereRecipe);
    const QString edge = folder.filePath(QStringLiteral("edge.ply"));
    const SampledShape rounded = createdModel({"edge"}, edge, edgeRecipe);
    // Exactly one recipe line is required here, as the rerun below takes the first one.
    ASSERT_EQ(edgeRecipe.size(), 1);

    // How a normal is judged: against the true normal, by the sign of its z, or by whether it
    // faces the viewpoint. NotOutward counts like Outward but expects the share to stay low.
    enum class Check { Outward, NotOutward, UpZ, TowardsPoint };
    const struct
    {
        QString input;
        QStringList options;
        const SampledShape* truth;
        Check check;
        QByteArray recipe; // the header's last comment
    } cases[] = {
        {torus, {}, &ring, Check::Outward, "comment genesor normals neighbours=20 orient=consistent"},
        {torus, {"--orient", "centroid"}, &ring, Check::NotOutward, "comment genesor normals neighbours=20 orient=centroid"},
        {torus, {"--orient=+z", "--neighbours=12"}, &ring, Check::UpZ, "comment genesor normals neighbours=12 orient=+z"},
        {torus, {"--orient", "-1.5,0,10"}, &ring, Check::TowardsPoint, "comment genesor normals neighbours=20 orient=-1.5,0,10"},
        {sphere, {"--orient", "consistent", "--neighbours", "30"}, &ball, Check::Outward,
         "comment genesor normals neighbours=30 orient=consistent"},
        {torus, {"--neighbours", "3", "--orient", "+z"}, &ring, Check::UpZ, "comment genesor normals neighbours=3 orient=+z"},
        {edge, {}, &rounded, Check::Outward, "comment genesor normals neighbours=20 orient=consistent"},
        {edge, {"--neighbours", "200"}, &rounded, Check::Outward, "comment genesor normals neighbours=200 orient=consistent"},
    };
    // Shared by all cases, each run replacing the file before. After the loop it holds the edge
    // model estimated with 200 neighbours, which the rerun relies on.
    const QString output = folder.filePath(QStringLiteral("out.ply"));
    for (const auto& c : cases) {
        const QString what = QFileInfo(c.input).fileName() + QLatin1Char(' ') + c.options.join(QLatin1Char(' '));
        const Outcome result = genesor(QStringList{"normals", c.input, "-o", output} << c.options);
        ASSERT_EQ(result.status, 0) << qPrintable(what) << qPrintable(result.err);
        // None of these clouds deserves a warning, so standard error must stay empty.
        EXPECT_TRUE(result.err.isEmpty()) << qPrintable(what) << qPrintable(result.err);
        const Surfels s = readSurfels(output);
        EXPECT_EQ(result.out, QStringLiteral("%1: %2 surfels -> %3\n")
                                  .arg(QFileInfo(c.input).completeBaseName())
                                  .arg(s.positions.size())
                                  .arg(output)
                                  .toUtf8());
        ASSERT_EQ(s.positions.size(), c.truth->points.size()) << qPrintable(what);
        // Positions must pass through bit for bit and in their order. The comparison of normals
        // with the truth by index depends on it.
        EXPECT_EQ(std::memcmp(s.positions.data(), c.truth->points.data(), s.positions.size() * sizeof(Vector3D)), 0);
        // The new recipe has to be the comment directly before the vertex element. Requiring an
        // index above 0 keeps last - 1 inside the list.
        const qsizetype last = s.header.lastIndexOf(QByteArray("element vertex ") + QByteArray::number(qsizetype(s.positions.size())));
        ASSERT_GT(last, 0);
        EXPECT_EQ(s.header[last - 1], c.recipe) << qPrintable(what);
        // Comments already in the input must survive. The torus was written without any, so
        // nothing is looked for there.
        const QStringList& kept = c.input == sphere ? sphereRecipe : c.input == edge ? edgeRecipe : QStringList();
        for (const QString& comment : kept)
            EXPECT_TRUE(s.header.contains("comment " + comment.toUtf8())) << qPrintable(what) << qPrintable(comment);

        std::size_t agreeing = 0;
        for (std::size_t i = 0; i < s.normals.size(); ++i) {
            ASSERT_TRUE(isOrthonormalFrame(s.normals[i], s.axesOne[i], s.axesTwo[i])) << qPrintable(what) << " " << i;
            // Against the truth a zero product does not count as agreement. For +z and the
            // viewpoint it does, since a normal at right angles to the direction satisfies the
            // rule either way round.
            switch (c.check) {
            case Check::Outward:
            case Check::NotOutward: agreeing += Vector3D::dotProduct(s.normals[i], c.truth->outward[i]) > 0; break;
            case Check::UpZ: agreeing += s.normals[i].z >= 0; break;
            case Check::TowardsPoint:
                // The same viewpoint as in the case's option "-1.5,0,10"; the two must be changed
                // together.
                agreeing += Vector3D::dotProduct(s.normals[i], Vector3D(-1.5f, 0, 10) - s.positions[i]) >= 0;
                break;
            }
        }
        const double share = double(agreeing) / double(s.normals.size());
        // On the inner side of a ring the outward normals face the centre, so orienting by the
        // centroid cannot be right all over: a share below 0.9 shows that the rule took effect.
        // Outward allows one wrong normal in a thousand. The other rules are exact, and comparing
        // with 1.0 is sound because equal counts divide to exactly 1.
        if (c.check == Check::NotOutward)
            EXPECT_LT(share, 0.9) << qPrintable(what);
        else if (c.check == Check::Outward)
            EXPECT_GE(share, 0.999) << qPrintable(what);
        else
            EXPECT_EQ(share, 1.0) << qPrintable(what);
    }

    // Again over its own output: the old normals and their recipe are replaced.
    const QString again = folder.filePath(QStringLiteral("again.ply"));
    // The input was made with 200 neighbours and consistent orientation, so a recipe saying 20 and
    // +z can only come from this run.
    const Outcome rerun = genesor({"normals", output, "-o", again, "--orient", "+z"});
    ASSERT_EQ(rerun.status, 0) << qPrintable(rerun.err);
    const Surfels twice = readSurfels(again);
    // Every matching line is collected, not just the first, so that an old recipe left beside the
    // new one fails the comparison.
    QList<QByteArray> normalsRecipes;
    for (const QByteArray& line : twice.header)
        if (line.startsWith("comment genesor normals"))
            normalsRecipes << line;
    EXPECT_EQ(normalsRecipes, QList<QByteArray>{"comment genesor normals neighbours=20 orient=+z"});
    EXPECT_TRUE(twice.header.contains("comment " + edgeRecipe.first().toUtf8()));
}

// The centres lie about 5.8 apart, so the orientation of one sphere says nothing about the other
// through near neighbours: each separate piece needs its own outward side.
TEST(NormalsCommand, TwoSeparateSpheresInOneFileAreEachOrientedOutwards)
{
    QTemporaryDir folder;
    SampledShape both = sampledSphere(8000, {0, 0, 0}, 1, 1);
    const SampledShape small = sampledSphere(4000, {5, 0, 3}, 0.3, 2);
    both.points.insert(both.points.end(), small.points.begin(), small.points.end());
    both.outward.insert(both.outward.end(), small.outward.begin(), small.outward.end());
    const QString input = folder.filePath(QStringLiteral("two.ply")), output = folder.filePath(QStringLiteral("out.ply"));
    writePositions(input, both.points);
    const Outcome result = genesor({"normals", input, "-o", output});
    ASSERT_EQ(result.status, 0) << qPrintable(result.err);
    const Surfels s = readSurfels(output);
    // Split at 8000, the size of the first sphere, which relies on the output keeping the input
    // order. Judged apart, the small sphere may have at most 4 of its 4000 normals wrong, and a
    // failure shows which sphere it was.
    const std::vector<Vector3D> first(s.normals.begin(), s.normals.begin() + 8000), second(s.normals.begin() + 8000, s.normals.end());
    EXPECT_GE(outwardShare(first, std::vector<Vector3D>(both.outward.begin(), both.outward.begin() + 8000)), 0.999);
    EXPECT_GE(outwardShare(second, small.outward), 0.999);
}

// With "-" as output the surfels take the standard output, so the summary line has to move to
// standard error or it would corrupt the file.
TEST(NormalsCommand, WritesToTheStandardOutputWithItsLineOnStandardError)
{
    QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("ball.ply"));
    writePositions(input, sampledSphere(2000, {0, 0, 0}, 1, 5).points);
    const Outcome result = genesor({"normals", input, "-o", "-"});
    ASSERT_EQ(result.status, 0) << qPrintable(result.err);
    EXPECT_EQ(result.err, QStringLiteral("ball: 2000 surfels -> -\n"));
    // Reading the stream also checks that the body is a multiple of 48 bytes, which text mixed
    // into it would most likely break.
    EXPECT_EQ(readSurfels(result.out).normals.size(), 2000u);
}

TEST(NormalsCommand, BadInputIsOneLineAndWritesNothing)
{
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("kept.ply"));
    const QString input = folder.filePath(QStringLiteral("in.ply")), two = folder.filePath(QStringLiteral("two.ply"));
    const QString text = folder.filePath(QStringLiteral("notes.txt"));
    writePositions(input, sampledSphere(100, {0, 0, 0}, 1, 6).points);
    // One point short of the three that a normal needs.
    writePositions(two, {{0, 0, 0}, {1, 0, 0}});
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a cloud\n");
    // Closed before any run, so that the program finds the text on disk rather than an empty file.
    notes.close();
    // Status 2 goes with a call that is wrong in itself, status 1 with a file that cannot be read,
    // used or written. The values 2 and 201 lie just outside the limits, while 3 and 200 are
    // accepted in the first test. "-z" is taken for an option, so --orient counts as having no
    // value, although a viewpoint starting with a minus and a digit is accepted there.
    const BadCall calls[] = {
        {{"normals"}, 2, "genesor: normals needs a point cloud: genesor normals IN.ply -o OUT.ply"},
        {{"normals", "IN"}, 2, "genesor: no output file: give -o FILE.ply"},
        {{"normals", "IN", "IN", "-o", "OUT"}, 2, "normals reads one file, not also"},
        {{"normals", "IN", "-o", "OUT", "--levels", "3"}, 2, "genesor: unknown option '--levels' for normals"},
        {{"normals", "IN", "-o", "OUT", "--neighbours", "2"}, 2, "--neighbours must be a whole number from 3 to 200, not '2'"},
        {{"normals", "IN", "-o", "OUT", "--neighbours=201"}, 2, "from 3 to 200, not '201'"},
        {{"normals", "IN", "-o", "OUT", "--neighbours", "ten"}, 2, "not 'ten'"},
        {{"normals", "IN", "-o", "OUT", "--neighbours"}, 2, "genesor: option --neighbours needs a value"},
        {{"normals", "IN", "-o", "OUT", "--orient", "inwards"}, 2,
         "--orient must be consistent, centroid, +z or a viewpoint X,Y,Z, not 'inwards'"},
        {{"normals", "IN", "-o", "OUT", "--orient", "1,2,nan"}, 2, "not '1,2,nan'"},
        {{"normals", "IN", "-o", "OUT", "--orient", "-z"}, 2, "genesor: option --orient needs a value"},
        {{"normals", "/nonexistent.ply", "-o", "OUT"}, 1, "genesor: cannot read /nonexistent.ply: there is no such file"},
        {{"normals", text, "-o", "OUT"}, 1, "not a PLY file: it does not start with the line 'ply'"},
        {{"normals", two, "-o", "OUT"}, 1, "has 2 points: a normal needs at least 3"},
        {{"normals", "IN", "-o", "/nonexistent-folder/x.ply"}, 1, "the folder /nonexistent-folder does not exist"},
        {{"normals", "IN", "-o", folder.path()}, 1, "it is a folder"},
    };
    // The lambda is needed because a default argument is lost when a function is passed on by
    // itself. The text file does not match *.ply and so is not among the names.
    expectRefused(
        calls, output, input, [](const QStringList& arguments) { return genesor(arguments); }, {"*.ply"},
        {"in.ply", "kept.ply", "two.ply"});
}

// Clouds the command takes with a warning: each case's one warning line, and
// the normals it still gives.
TEST(NormalsCommand, OddCloudsAreEstimatedWithOneWarningEach)
{
    QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("odd.ply")), output = folder.filePath(QStringLiteral("out.ply"));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<Vector3D> holed = sampledSphere(3000, {0, 0, 0}, 1, 7).points;
    // One bad point of each kind, NaN, plus and minus infinity, each in a different coordinate, so
    // a check of x alone would miss two of them.
    holed[10] = {nan, 0, 0};
    holed[20] = {0, inf, 0};
    holed[30] = {1, 2, -inf};
    std::vector<Vector3D> repeated = sampledSphere(3000, {0, 0, 0}, 1, 8).points;
    repeated.insert(repeated.end(), repeated.begin(), repeated.begin() + 500); // duplicates are ordinary neighbours
    const struct
    {
        const char* name;
        std::vector<Vector3D> points;
        // The %1 stands for the input path, filled in when the line is compared.
        const char* warning; // nullptr: none
        // The exact number of zero normals expected, not an upper limit.
        std::size_t zeroNormals;
    } cases[] = {
        {"five points, k above the count", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.01f}, {0.5f, 0.5f, 0}},
         "genesor: warning: %1 has only 5 points: each normal is estimated from all of them, not 20\n", 0},
        {"NaN and infinite coordinates", holed,
         "genesor: warning: %1 has 3 points with a NaN or infinite coordinate: they get the zero normal\n", 3},
        {"duplicate points", repeated, nullptr, 0},
    };
    for (const auto& c : cases) {
        writePositions(input, c.points);
        const Outcome result = genesor({"normals", input, "-o", output});
        ASSERT_EQ(result.status, 0) << c.name << qPrintable(result.err);
        // The whole of standard error is compared, so a second warning would fail as well. Without
        // a warning the expected null string equals an empty one.
        EXPECT_EQ(result.err, c.warning ? QString::fromLatin1(c.warning).arg(input) : QString()) << c.name;
        const Surfels s = readSurfels(output);
        ASSERT_EQ(s.normals.size(), c.points.size()) << c.name;
        std::size_t zero = 0;
        for (std::size_t i = 0; i < s.normals.size(); ++i) {
            // A zero normal is accepted only where the input point was not finite, and its first
            // axis must be zero too. Every other surfel needs a full frame, including those whose
            // neighbours were bad points or duplicates.
            if (s.normals[i] == Vector3D(0, 0, 0)) {
                ++zero;
                EXPECT_FALSE(c.points[i].isFinite()) << c.name << " " << i;
                EXPECT_EQ(s.axesOne[i], Vector3D(0, 0, 0));
            } else {
                EXPECT_TRUE(isOrthonormalFrame(s.normals[i], s.axesOne[i], s.axesTwo[i])) << c.name << " " << i;
            }
        }
        EXPECT_EQ(zero, c.zeroNormals) << c.name;
    }
}

TEST(NormalsCommand, SigintDuringTheWriteEndsWithOneLineAndLeavesTheOldFile)
{
    QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("big.ply")), output = folder.filePath(QStringLiteral("kept.ply"));
    // At 48 bytes a surfel the output is over 14.4 MB, more than one block of 8 MiB (about 8.4
    // MB), so the signal comes while part of the file is still unwritten.
    writePositions(input, sampledSphere(300000, {0, 0, 0}, 1, 9).points);
    QFile kept(output);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("precious");
    kept.close();
    // The writer raises the signal itself after its first block of 8 MiB.
    const Outcome result = genesor({"normals", input, "-o", output}, {"GENESOR_TEST_SIGNAL_AFTER_FIRST_BLOCK=INT"});
    // 130 is 128 plus 2, the number of SIGINT. It has to be the program's own exit code: a process
    // killed by the signal would give -1 here.
    EXPECT_EQ(result.status, 130) << qPrintable(result.err);
    EXPECT_EQ(result.err, QStringLiteral("genesor: interrupted (SIGINT): the output file is left as it was\n"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("precious"));
    // Hidden files are listed too, so a temporary file left under a dotted name would show up.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"big.ply", "kept.ply"}));
}

// Help is a success: it exits with 0 and goes to the standard output. Only fragments are searched
// for, so the layout may change, but the range and default shown must agree with what the command
// enforces.
TEST(NormalsCommand, HelpListsTheCommandAndItsOptions)
{
    const Outcome result = genesor({"--help"});
    EXPECT_EQ(result.status, 0) << qPrintable(result.err);
    for (const char* text : {"genesor normals IN.ply -o OUT.ply", "--neighbours K", "3 to 200, default 20", "--orient RULE",
                             "consistent (default)", "X,Y,Z"})
        EXPECT_TRUE(result.out.contains(text)) << text << "\n" << result.out.constData();
}
