/*
 * Runs the program as a user would, in a child process, and checks the exit status, both output
 * streams and the PLY files it writes. The genesor helper starts the program and collects the
 * result, and readPly splits a written file into header lines and binary body, so the tests can
 * compare the recipe comment, the property list and the float values. Each test works in a
 * temporary folder of its own when it needs files. Success is status 0 with a summary line on
 * standard output, while warnings and refusals go to standard error.
 */
#include "RefusedCalls.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// What one run of the program left behind, with both streams decoded as UTF-8 for comparison with
// message texts.
struct Outcome
{
    // The exit code, or -1 when the process did not exit normally, so that a crash cannot be taken
    // for one of the program's own codes.
    int status;
    QString out, err;
};

// Blocks until the program ends, for at most ten minutes, since some cases write large files or
// may run under slow checking tools. The arguments go to the program directly without a shell, so
// spaces and control characters in them need no quoting.
Outcome genesor(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(GENESOR_PROGRAM), arguments);
    process.waitForFinished(600000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// The header lines and the body of a PLY file.
struct PlyFile
{
    // The lines before end_header. The text is cut just after a newline, so the split leaves an
    // empty last entry.
    QList<QByteArray> header;
    QByteArray body;
};

// Splits the file at the first end_header line. Failures are reported with EXPECT because a
// function that returns a value cannot use ASSERT, so the calling test goes on with whatever was
// read.
PlyFile readPly(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    const QByteArray data = file.readAll();
    // The marker includes its newline, so the body begins with the first data byte. The body is
    // binary and may hold newline bytes itself, which is why it is cut by position and not by
    // lines.
    const qsizetype end = data.indexOf("end_header\n");
    EXPECT_GE(end, 0);
    return {data.left(end).split('\n'), data.mid(end + qsizetype(std::strlen("end_header\n")))};
}

} // namespace

TEST(CommandLine, CreatesAPlaneThroughTheDialogAndWritesItAsPly)
{
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("plane.ply"));
    // The two options are given in both accepted spellings, a separate value and one joined with
    // an equals sign.
    const Outcome result = genesor({"create", "plane", "--x-points", "5", "--y-points=4", "-o", output});
    ASSERT_EQ(result.status, 0) << qPrintable(result.err);
    EXPECT_EQ(result.out, QStringLiteral("Plane: 20 surfels -> %1\n").arg(output));
    EXPECT_TRUE(result.err.isEmpty()) << qPrintable(result.err);

    const PlyFile ply = readPly(output);
    // The second comment is the recipe: the model and its options as they were given, enough to
    // make the file again.
    EXPECT_EQ(ply.header.mid(0, 5),
              (QList<QByteArray>{"ply", "format binary_little_endian 1.0", "comment object Plane",
                                 "comment genesor plane x-points=5 y-points=4", "element vertex 20"}));
    QList<QByteArray> properties;
    // Skips the empty entry that readPly leaves at the end of the header lines.
    for (const QByteArray& line : ply.header.mid(5))
        if (!line.isEmpty())
            properties << line;
    EXPECT_EQ(properties, (QList<QByteArray>{"property float x", "property float y", "property float z",
                                             "property float nx", "property float ny", "property float nz",
                                             "property float ux", "property float uy", "property float uz",
                                             "property float vx", "property float vy", "property float vz"}));
    // 20 surfels of 12 floats of 4 bytes make 960 bytes. The test stops on another size, because
    // the copies below read the first and the last 48 bytes.
    ASSERT_EQ(ply.body.size(), 20 * 12 * 4);
    float first[12], last[12];
    std::memcpy(first, ply.body.constData(), sizeof first);
    std::memcpy(last, ply.body.constData() + ply.body.size() - sizeof last, sizeof last);
    // The grid has unit spacing and starts at minus half the count in whole numbers: 5 points in x
    // run from -2 to 2, and 4 points in y from -2 to 1. The normal is z, and the two axes are x
    // and y. These values are exact in a float, so they are compared without a tolerance.
    const float firstExpected[12] = {-2, -2, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0};
    const float lastExpected[12] = {2, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(first[i], firstExpected[i]) << i;
        EXPECT_EQ(last[i], lastExpected[i]) << i;
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("plane.ply")});
}

TEST(CommandLine, HelpListsEveryModelWithRangesAndDefaultsFromTheDialog)
{
    // The general help and the help of create must both carry the model list.
    for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"create", "--help"}}) {
        const Outcome result = genesor(arguments);
        EXPECT_EQ(result.status, 0) << qPrintable(result.err);
        // The range texts include the padding between the columns, so a change to the column width
        // in the help also changes what must be expected here.
        for (const char* text : {"sphere", "edge", "plane", "cube", "cylinder", "copy", "--input",
                                 "Subdivision Levels   1 to 20, default 6", "Rounded Points       0 to 99, default 20",
                                 "#Points in Z         1 to 9999, default 20"})
            EXPECT_TRUE(result.out.contains(QLatin1String(text))) << text << "\n" << qPrintable(result.out);
    }
}

TEST(CommandLine, BadInputIsOneClearLineAndLeavesTheOutputAlone)
{
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("kept.ply"));
    // A row holds the arguments, the exit status and a part of the message. Status 2 goes with a
    // command line that is wrong in itself, such as an unknown option or a value out of range;
    // status 1 goes with a well-formed request that cannot be carried out, such as an unreadable
    // input or a missing folder. The range rows sit right at the limits: 0 and 1000 for a range of
    // 1 to 999. The sphere with 20 levels is within its range and is refused for memory alone.
    const BadCall calls[] = {
        {{"create", "teapot", "-o", "OUT"}, 2, "genesor: unknown model 'teapot'"},
        {{"create"}, 2, "genesor: create needs a model"},
        {{"create", "plane", "--z-points", "3", "-o", "OUT"}, 2, "genesor: unknown option '--z-points' for plane"},
        {{"create", "plane", "--x-points", "0", "-o", "OUT"}, 2, "genesor: --x-points must be a whole number from 1 to 999, not '0'"},
        {{"create", "plane", "--x-points", "1000", "-o", "OUT"}, 2, "from 1 to 999, not '1000'"},
        {{"create", "plane", "--x-points", "ten", "-o", "OUT"}, 2, "not 'ten'"},
        {{"create", "edge", "--rounded-points", "100", "-o", "OUT"}, 2, "from 0 to 99, not '100'"},
        {{"create", "plane", "--x-points"}, 2, "genesor: option --x-points needs a value"},
        {{"create", "plane", "--x-points", "-o", "OUT"}, 2, "genesor: option --x-points needs a value"},
        {{"create", "plane", "-o", "--x-points", "3"}, 2, "genesor: option -o needs a value"},
        // A control character in an echoed value is escaped: the message stays one line.
        {{"create", "plane", "--x-points", "1\n2", "-o", "OUT"}, 2, "not '1\\n2'"},
        {{"create", "plane\tx", "-o", "OUT"}, 2, "unknown model 'plane\\tx'"},
        {{"create", "plane", "--plugin", "/tmp", "-o", "OUT"}, 1, "/tmp: it is a folder, not a plug-in library"},
        {{"create", "plane"}, 2, "genesor: no output file: give -o FILE.ply"},
        {{"create", "copy", "-o", "OUT"}, 2, "genesor: copy needs --input FILE.ply"},
        {{"create", "plane", "-o", "/nonexistent-folder/x.ply"}, 1, "the folder /nonexistent-folder does not exist"},
        {{"create", "plane", "-o", "/proc/genesor.ply"}, 1, "genesor: cannot write /proc/genesor.ply"},
        {{"create", "plane", "-o", folder.path()}, 1, "it is a folder"},
        {{"create", "plane", "--plugin", "/nonexistent.so", "-o", "OUT"}, 1,
         "genesor: cannot load the plug-in: /nonexistent.so: there is no such file"},
        // A bare name is a file here, never a library found on the system's search path.
        {{"create", "plane", "--plugin", "libQt6Core.so.6", "-o", "OUT"}, 1, "/libQt6Core.so.6: there is no such file"},
        // A plug-in that cannot load with every symbol bound is refused, not run.
        {{"create", "plane", "--plugin", UNRESOLVED_PLUGIN_FILE, "-o", "OUT"}, 1,
         "undefined symbol: _ZN15PluginInterfaceC2Ev (PluginInterface::PluginInterface())"},
        {{"create", "plane", "--plugin", OTHER_PLUGIN_FILE, "-o", "OUT"}, 1,
         "(\"Other plug-in\") provides no Genesor dialog; other plug-ins run in the window"},
        {{"frobnicate"}, 2, "genesor: unknown command 'frobnicate'"},
        {{"create", "copy", "--input", "/nonexistent.ply", "-o", "OUT"}, 1, "genesor: cannot read /nonexistent.ply: there is no such file"},
        {{"create", "copy", "--input", folder.path(), "-o", "OUT"}, 1, "it is a directory, not a PLY file"},
        {{"create", "copy", "--input", "OUT", "-o", "OUT"}, 1, "not a PLY file: it does not start with the line 'ply'"},
        // The input is read before the plug-in is loaded.
        {{"create", "copy", "--input", "/nonexistent.ply", "--plugin", "/nonexistent.so", "-o", "OUT"}, 1,
         "genesor: cannot read /nonexistent.ply"},
        {{"create", "sphere", "--levels", "20", "-o", "OUT"}, 1, "genesor: Not enough memory to create the Sphere"},
    };
    // The last list names the file expected in the folder, the same one that output points to.
    expectRefused(calls, output, QString(), genesor, {}, {QStringLiteral("kept.ply")});
}

// The counts follow from the options: a cylinder of 2 by 5 points has 10 surfels, and a block with
// 1 point in each direction has 6, one for each face. The edge has 4 rows of 7, which agrees with
// 3 rounded points and 2 straight ones on either side.
TEST(CommandLine, CreatesTheEdgeCylinderAndBlockWithTheirRecipes)
{
    struct Shape
    {
        // Given without -o, which the loop appends.
        QStringList arguments;
        const char* line;   // printed on success, before the file name
        const char* recipe; // the header comment that makes the file again
    };
    // The last row asks for block, but its recipe says cube: both names are accepted for one
    // model, and the file records cube.
    const Shape shapes[] = {
        {{"create", "edge", "--rounded-points", "3", "--straight-points", "2", "--multiplicity", "4"}, "Edge: 28 surfels",
         "comment genesor edge rounded-points=3 straight-points=2 multiplicity=4"},
        {{"create", "cylinder", "--length-points=2", "--diameter-points=5"}, "Cylinder: 10 surfels",
         "comment genesor cylinder length-points=2 diameter-points=5"},
        {{"create", "block", "--x-points", "1", "--y-points", "1", "--z-points", "1"}, "Block: 6 surfels",
         "comment genesor cube x-points=1 y-points=1 z-points=1"},
    };
    QTemporaryDir folder;
    for (const Shape& shape : shapes) {
        // The same file name serves each shape, so the later runs also replace an existing file.
        const QString output = folder.filePath(QStringLiteral("shape.ply"));
        const Outcome result = genesor(QStringList(shape.arguments) << "-o" << output);
        ASSERT_EQ(result.status, 0) << qPrintable(result.err);
        // The whole output is compared, so an extra line would fail here.
        EXPECT_EQ(result.out, QStringLiteral("%1 -> %2\n").arg(QLatin1String(shape.line), output));
        EXPECT_TRUE(readPly(output).header.contains(shape.recipe)) << shape.recipe;
    }
}

// The largest cube, 600 million surfels, needs about 29 GB: on a machine with
// less memory available it is refused up front instead of dying half-way.
TEST(CommandLine, ACubeTooLargeForTheMachineIsRefusedAndNothingIsWritten)
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    // Stays 0 when the system gives no such line; the test then goes on and expects the refusal.
    qulonglong availableKilobytes = 0;
    for (const QByteArray& line : meminfo.readAll().split('\n'))
        if (line.startsWith("MemAvailable:"))
            availableKilobytes = line.mid(13).trimmed().split(' ').value(0).toULongLong();
    // Six faces of 9999 by 9999 points are 599,880,006 surfels, at 48 bytes each about 28.8
    // billion bytes, or 26.8 GiB. A tenth of the available memory is kept free, so with 28 billion
    // bytes available only 25.2 billion are usable and the refusal is certain below this
    // threshold.
    if (availableKilobytes * 1024 > 28'000'000'000ull)
        GTEST_SKIP() << "this machine could build the largest cube";

    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("huge.ply"));
    const Outcome result =
        genesor({"create", "cube", "--x-points", "9999", "--y-points", "9999", "--z-points", "9999", "-o", output});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.startsWith(QLatin1String("genesor: Not enough memory to create the Block: it needs about 26.8 GiB")))
        << qPrintable(result.err);
    // One newline means one line: the refusal comes without further messages.
    EXPECT_EQ(result.err.count(QLatin1Char('\n')), 1) << qPrintable(result.err);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

// Covers three inputs in turn, written to one path: a cloud with normals and a property that has
// no place in a surfel, one without normals, and one without points. All three succeed with status
// 0 and put a warning on standard error.
TEST(CommandLine, CopiesAPointCloudFileWithFreshAxes)
{
    QTemporaryDir folder;
    // The space in the name checks that the path survives unchanged in the messages and in the
    // recipe comment.
    const QString input = folder.filePath(QStringLiteral("scan 1.ply"));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The red column stands between the position and the normal, so a reader that skipped it
    // wrongly would shift the normals. In the first row 255 is red and 0 0 2 is the normal.
    file.write("ply\nformat ascii 1.0\nelement vertex 2\nproperty double x\nproperty double y\nproperty double z\n"
               "property uchar red\nproperty float nx\nproperty float ny\nproperty float nz\nend_header\n"
               "1 2 3 255 0 0 2\n-1.5 0.25 8 0 0 1 0\n");
    // Closing writes out the buffered text before the child process opens the file.
    file.close();
    const QString output = folder.filePath(QStringLiteral("copy.ply"));
    const Outcome result = genesor({"create", "copy", "--input", input, "-o", output});
    ASSERT_EQ(result.status, 0) << qPrintable(result.err);
    EXPECT_EQ(result.out, QStringLiteral("New Copy: 2 surfels -> %1\n").arg(output));
    EXPECT_EQ(result.err, QStringLiteral("genesor: warning: %1 has data that is left out because a surfel cannot hold it: "
                                         "the vertex property 'red'\n")
                              .arg(input));

    const PlyFile ply = readPly(output);
    EXPECT_EQ(ply.header.mid(2, 3), (QList<QByteArray>{"comment object New Copy",
                                                       "comment genesor copy input=" + input.toUtf8(),
                                                       "element vertex 2"}));
    ASSERT_EQ(ply.body.size(), 2 * 12 * 4);
    float surfels[24];
    std::memcpy(surfels, ply.body.constData(), sizeof surfels);
    // Positions and normals are kept as they were read, so the first normal stays 0 0 2 and is not
    // scaled to unit length. The two axes after it are made anew, as unit vectors at right angles
    // to the normal: -1 0 0 and 0 0 1 for the second normal, 0 1 0.
    const float expected[24] = {1, 2, 3, 0, 0, 2, 1, 0, 0, 0, 1, 0, -1.5f, 0.25f, 8, 0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(surfels[i], expected[i]) << i;

    // A cloud without normals is copied too, and the user is told.
    QFile bare(input);
    // Opening for writing empties the file, so nothing of the first cloud remains.
    ASSERT_TRUE(bare.open(QIODevice::WriteOnly));
    bare.write("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n1 2 3\n");
    bare.close();
    const Outcome withoutNormals = genesor({"create", "copy", "--input", input, "-o", output});
    ASSERT_EQ(withoutNormals.status, 0) << qPrintable(withoutNormals.err);
    EXPECT_EQ(withoutNormals.out, QStringLiteral("New Copy: 1 surfels -> %1\n").arg(output));
    EXPECT_EQ(withoutNormals.err,
              QStringLiteral("genesor: warning: %1 has no normals (nx ny nz): its points have zero normals\n").arg(input));

    // A cloud of no points is copied and written too, with a word on other tools.
    QFile empty(input);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.write("ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
                "property float z\nproperty float nx\nproperty float ny\nproperty float nz\nend_header\n");
    empty.close();
    const Outcome none = genesor({"create", "copy", "--input", input, "-o", output});
    ASSERT_EQ(none.status, 0) << qPrintable(none.err);
    EXPECT_EQ(none.out, QStringLiteral("New Copy: 0 surfels -> %1\n").arg(output));
    // This warning names the output, because it is about the file just written; the two warnings
    // above name the input.
    EXPECT_EQ(none.err, QStringLiteral("genesor: warning: %1 has no surfels: several other tools refuse a PLY file with no "
                                       "vertices\n")
                            .arg(output));
    // Entry 4 follows the ply line, the format line and the two comments.
    EXPECT_EQ(readPly(output).header.mid(4, 1), QList<QByteArray>{"element vertex 0"});
}
