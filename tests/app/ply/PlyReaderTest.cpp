/*
 * Checks ply::readPly through files on disk: a test puts bytes, or an object saved by
 * ply::writePly, into a temporary folder, reads the path back and compares what comes out. Good
 * input is judged by its surfels bit for bit, and where it matters by the object's name, the
 * warnings and the header comments; bad input by a null object and the text of the error. Most
 * cases sit in tables (Variant, Reading, BadFile) that a loop runs one after another over the same
 * path, so a new case is usually one more row. Many expected messages hold byte offsets, line
 * numbers and counts worked out from the exact bytes of their row, so a change to a header text
 * shifts them.
 */
#include "MemoryBudget.h"
#include "Object.h"
#include "PlyParser.h"
#include "PlyReader.h"
#include "PlyTestBytes.h"
#include "PlyWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// GoogleTest builds a new fixture for each test, so no test sees the files of another; within one
// test the files stay until they are overwritten.
class PlyReaderTest : public testing::Test
{
protected:
    // Deleted with everything in it when the fixture is destroyed, which is why no test removes
    // its files.
    QTemporaryDir folder;

    // With the default name each call overwrites the file of the call before, so the returned path
    // is good for one case at a time. The base name "cloud" is also what a test expects as the
    // object's name when the header gives none.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("cloud.ply"))
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and so compiles only in
        // a function that returns void. The bytes reach the disk when the QFile goes out of scope,
        // which closes it before the caller gets the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Runs even when an ASSERT has left the test body early, so a tiny budget set by one test
    // cannot make the reads of the next one fail.
    void TearDown() override { setMemoryBudgetForTesting(std::nullopt); }
};

// The defaults are the zeros that the reader is expected to give for a normal or an axis that the
// file lacks, so a table row names just what its file holds.
SurfelRecord surfel(Vector3D position, Vector3D normal = {0, 0, 0}, Vector3D one = {0, 0, 0}, Vector3D two = {0, 0, 0})
{
    return {position, normal, one, two};
}

// Bit for bit, so that a signed zero or a NaN's payload that changes is seen.
bool sameBits(const SurfelRecord& a, const SurfelRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// For failure messages alone. std::to_string prints six decimals, so values that differ in their
// last bits can look alike: a denormal and a zero both show as 0.000000. A mismatch whose two
// texts are equal is still a real one, since sameBits decides.
std::string show(const SurfelRecord& r)
{
    std::string text;
    for (const Vector3D* v : {&r.position, &r.normal, &r.axisOne, &r.axisTwo})
        text += "(" + std::to_string(v->x) + " " + std::to_string(v->y) + " " + std::to_string(v->z) + ")";
    return text;
}

// A failed ASSERT in here returns from this helper and not from the test that called it, so a
// table loop goes on with its next case.
void expectSurfels(const Object& object, const std::vector<SurfelRecord>& expected)
{
    const SurfelCollection& surfels = *object.getSurfelCollection();
    // Has to come before the loop: it stops a surplus surfel from indexing past the end of
    // expected.
    ASSERT_EQ(surfels.getNofSurfels(), int(expected.size()));
    for (int i = 0; i < surfels.getNofSurfels(); ++i)
        EXPECT_TRUE(sameBits(surfels.at(i), expected[std::size_t(i)]))
            << i << ": " << show(surfels.at(i)) << " != " << show(expected[std::size_t(i)]);
}

} // namespace

// The round trip uses values that a detour through text, arithmetic or a comparison by value would
// spoil: signed zeros, a denormal, infinities, a NaN, and normals and axes that are not of unit
// length, which must come back without being normalised.
TEST_F(PlyReaderTest, ReadsBackExactlyWhatTheWriterWrote)
{
    Object original(QStringLiteral("Odd values"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    // Built from its bits because the payload 0x12345 is what must survive; a plain quiet NaN in
    // its place would still be a NaN but fail sameBits.
    const float nan = std::bit_cast<float>(0x7fc12345u); // a NaN with a payload
    // The smallest positive float, which turns to zero wherever denormals are flushed.
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<SurfelRecord> records{
        surfel({-0.0f, 0.1f, 1e30f}, {0, 0, 2}, {1, 0, 0}, {0, -0.0f, 1}),
        surfel({tiny, -tiny, std::numeric_limits<float>::max()}, {nan, INFINITY, -INFINITY}, {0.6f, 0.8f, 0}, {3, 4, 5}),
    };
    // Enough surfels that the body spans many of the reader's blocks.
    for (int i = 0; i < 100000; ++i)
        records.push_back(surfel({float(i) / 3, -float(i), 0.5f}, {0, 1, 0}, {-1, 0, 0}, {0, 0, float(i)}));
    original.getSurfelCollection()->assign(records);
    // The file name differs from the object's name and has a dot inside, so a name taken from the
    // path could not pass for the recorded one.
    const QString path = folder.filePath(QStringLiteral("odd.values.ply"));
    QString error;
    ASSERT_TRUE(ply::writePly(path, original, {QStringLiteral("genesor test")}, error)) << qPrintable(error);

    // Both lists start with or without old content on purpose: the stale entry must be gone
    // afterwards, which shows that the reader replaces the list instead of appending to it.
    QStringList warnings{QStringLiteral("stale")}, comments;
    const std::unique_ptr<Object> read = ply::readPly(path, error, &warnings, &comments);
    ASSERT_TRUE(read) << qPrintable(error);
    // The name and the comments the writer recorded, not the file's name.
    EXPECT_EQ(read->getName(), QLatin1String("Odd values"));
    // The writer puts its own "object NAME" line before the comments that the caller passed, and
    // the reader hands out both.
    EXPECT_EQ(comments, (QStringList{QStringLiteral("object Odd values"), QStringLiteral("genesor test")}));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
    expectSurfels(*read, records);
}

// An object without surfels is a valid file and gives an object with a count of 0, not a null
// pointer or an error. The extension in capitals must work for writing and reading alike.
TEST_F(PlyReaderTest, AnEmptyObjectReadsBackEmpty)
{
    Object empty(QStringLiteral("Empty"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    QString error;
    ASSERT_TRUE(ply::writePly(folder.filePath(QStringLiteral("Empty.PLY")), empty, {}, error));
    const std::unique_ptr<Object> read = ply::readPly(folder.filePath(QStringLiteral("Empty.PLY")), error);
    ASSERT_TRUE(read) << qPrintable(error);
    EXPECT_EQ(read->getName(), QLatin1String("Empty"));
    EXPECT_EQ(read->getSurfelCollection()->getNofSurfels(), 0);
}

namespace {
// One file layout and the surfels it must give.
struct Variant
{
    // Shown by SCOPED_TRACE, so that a failure inside the loop tells which row it belongs to.
    const char* name;
    QByteArray file;
    std::vector<SurfelRecord> expected;
    // False when the reader must warn that the points have zero normals. This is about what the
    // header declares, so it is false for the file with no vertices too.
    bool hasNormals;
};
} // namespace

// The same two points go through many layouts, so a row that differs from the others points at the
// decoding of its format, type or property order.
TEST_F(PlyReaderTest, ReadsTheLayoutsThatOtherToolsWrite)
{
    // Starts at the element line, so that each row can put its own format line and comments in
    // front of it.
    const QByteArray positionAndNormal = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
                                         "property float nx\nproperty float ny\nproperty float nz\nend_header\n";
    // Values such as 0.6 and 1e-3 have no exact binary form, so the rows with doubles or text also
    // check that the result is rounded to the nearest float, the one that the literal 0.6f gives.
    const std::vector<SurfelRecord> twoPoints{surfel({1.5f, -2, 3}, {0, 0, 1}), surfel({0.25f, 1e-3f, -7}, {0.6f, 0.8f, 0})};
    // Values are found by property name and not by position: in the row with every type the normal
    // stands as nz nx ny, so 1 0 0 becomes (0, 0, 1), and the lone ux is skipped without making an
    // axis. In ascii the line breaks inside the body carry no meaning: "0.25 0.001" and "-7 0.6
    // 0.8 0e0" on two lines are one vertex. A double beyond float's range, 1e300, becomes infinity
    // and is no error, and the 1e999 in a skipped property does no harm either.
    const Variant variants[] = {
        {"ascii, with comments, a CRLF header and a leading plus",
         "ply\r\nformat ascii 1.0\r\ncomment made by hand\r\nobj_info none\r\n" + QByteArray(positionAndNormal).replace("\n", "\r\n")
             + "1.5 -2 +3 0 0 1\n0.25 0.001\n-7 0.6 0.8 0e0\n",
         twoPoints, true},
        {"binary little endian floats", "ply\nformat binary_little_endian 1.0\n" + positionAndNormal
             + little(1.5f, -2.0f, 3.0f, 0.0f, 0.0f, 1.0f, 0.25f, 1e-3f, -7.0f, 0.6f, 0.8f, 0.0f),
         twoPoints, true},
        {"binary big endian floats", "ply\nformat binary_big_endian 1.0\n" + positionAndNormal
             + big(1.5f, -2.0f, 3.0f, 0.0f, 0.0f, 1.0f, 0.25f, 1e-3f, -7.0f, 0.6f, 0.8f, 0.0f),
         twoPoints, true},
        {"doubles, as Open3D writes them",
         "ply\nformat binary_little_endian 1.0\ncomment Created by Open3D\nelement vertex 2\n"
         "property double x\nproperty double y\nproperty double z\nproperty double nx\nproperty double ny\n"
         "property double nz\nend_header\n"
             + little(1.5, -2.0, 3.0, 0.0, 0.0, 1.0, 0.25, 1e-3, -7.0, 0.6, 0.8, 0.0),
         twoPoints, true},
        {"normal_x normal_y normal_z, as the Point Cloud Library writes them",
         "ply\nformat binary_little_endian 1.0\ncomment PCL generated\nelement vertex 2\nproperty float x\n"
         "property float y\nproperty float z\nproperty float normal_x\nproperty float normal_y\n"
         "property float normal_z\nproperty float curvature\nelement camera 1\nproperty float view_px\n"
         "property int viewport_width\nend_header\n"
             + little(1.5f, -2.0f, 3.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.25f, 1e-3f, -7.0f, 0.6f, 0.8f, 0.0f, 0.5f)
             + little(0.0f, 640),
         twoPoints, true},
        {"normal_x and normal_y alone are other properties",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float normal_x\nproperty float normal_y\n"
         "property float x\nproperty float y\nproperty float z\nend_header\n7 8 1.5 -2 3\n",
         {surfel({1.5f, -2, 3})}, false},
        {"doubles, big endian, ascii precision",
         "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty float64 x\nproperty float32 y\n"
         "property float64 z\nend_header\n"
             + big(0.1, 0.2f, 1e300),
         {surfel({0.1f, 0.2f, INFINITY})}, false},
        {"a mesh: faces after the vertices",
         "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
         "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
             + little(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f) + little(std::uint8_t(3), 0, 1, 2)
             + little(std::uint8_t(0)),
         {surfel({0, 0, 0}), surfel({1, 0, 0}), surfel({0, 1, 0})}, false},
        {"an ascii mesh",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         {surfel({0, 0, 0}), surfel({1, 0, 0}), surfel({0, 1, 0})}, false},
        {"other elements and properties of every type, big endian",
         "ply\nformat binary_big_endian 1.0\nelement camera 1\nproperty float fx\nproperty list int uint ids\n"
         "element vertex 2\nproperty uchar red\nproperty double x\nproperty char c\nproperty short s\n"
         "property float y\nproperty ushort us\nproperty int i\nproperty uint ui\nproperty list ushort uchar l\n"
         "property float z\nproperty float nz\nproperty float nx\nproperty float ny\nproperty float ux\n"
         "element edge 1\nproperty int8 a\nproperty uint8 b\nproperty int16 c\nproperty uint16 d\nproperty int32 e\n"
         "property uint32 f\nend_header\n"
             + big(1.0f, std::int32_t(2), 7u, 8u)
             + big(std::uint8_t(255), 1.5, std::int8_t(-1), std::int16_t(-2), -2.0f, std::uint16_t(3), -4, 5u,
                   std::uint16_t(2), std::uint8_t(9), std::uint8_t(9), 3.0f, 1.0f, 0.0f, 0.0f, 9.0f)
             + big(std::uint8_t(0), 0.25, std::int8_t(0), std::int16_t(0), 1e-3f, std::uint16_t(0), 0, 0u,
                   std::uint16_t(0), -7.0f, 0.0f, 0.6f, 0.8f, 9.0f)
             + big(std::int8_t(1), std::uint8_t(2), std::int16_t(3), std::uint16_t(4), 5, 6u),
         twoPoints, true},
        {"the same properties in ascii",
         "ply\nformat ascii 1.0\nelement camera 1\nproperty float fx\nproperty list int uint ids\n"
         "element vertex 2\nproperty uchar red\nproperty double x\nproperty char c\nproperty short s\n"
         "property float y\nproperty ushort us\nproperty int i\nproperty uint ui\nproperty list ushort uchar l\n"
         "property float z\nproperty float nz\nproperty float nx\nproperty float ny\nproperty float ux\n"
         "end_header\n1 2 7 8\n255 1.5 -1 -2 -2 3 -4 5 2 9 9 3 1 0 0 9\n0 0.25 0 0 0.001 0 0 0 0 -7 0 0.6 0.8 1e999\n",
         twoPoints, true},
        {"no vertices", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\nproperty float z\nend_header\n",
         {}, false},
    };
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        const QString path = write(variant.file);
        QString error;
        QStringList warnings;
        const std::unique_ptr<Object> object = ply::readPly(path, error, &warnings);
        ASSERT_TRUE(object) << qPrintable(error);
        // None of these headers has an "object NAME" comment, so the name falls back to the file's
        // base name, from cloud.ply.
        EXPECT_EQ(object->getName(), QLatin1String("cloud"));
        expectSurfels(*object, variant.expected);
        // Looks for this one warning and compares both ways, present or absent. Other warnings are
        // let through here, since several rows also hold data that is dropped or values that are
        // rounded.
        EXPECT_EQ(warnings.contains(path + QLatin1String(" has no normals (nx ny nz): its points have zero normals")),
                  !variant.hasNormals)
            << qPrintable(warnings.join('\n'));
    }
}

namespace {
// Like Variant, but with the full list of warnings, so a row also fails when the reader says too
// much.
struct Reading
{
    const char* what;
    QByteArray file;
    std::vector<SurfelRecord> expected;
    QStringList warnings; // each follows the file's path and a space
};

// Expected in every row below whose header names no normal property at all. A header with nx and
// ny but no nz gets another text, because there the normals are incomplete and not missing.
const QString noNormals = QStringLiteral("has no normals (nx ny nz): its points have zero normals");

// The properties must each end in a line break, as end_header is put straight after them. Starting
// with a QByteArray makes the + join text; two plain char pointers could not be added.
QByteArray header(const char* format, int vertices, const char* properties)
{
    return QByteArray("ply\nformat ") + format + " 1.0\nelement vertex " + QByteArray::number(vertices) + '\n' + properties
           + "end_header\n";
}
// Unlike xyzHeader, this stops before the end_header line, which header() adds.
const char* const xyz = "property float x\nproperty float y\nproperty float z\n";
const char* const xyzNormal = "property float x\nproperty float y\nproperty float z\n"
                              "property float nx\nproperty float ny\nproperty float nz\n";
} // namespace

// What other readers read, read here too: each case with the values it gives,
// bit for bit, and what it says about what it dropped or changed.
TEST_F(PlyReaderTest, ReadsWhatOtherReadersReadAndSaysWhatItChanged)
{
    // Follows "end_header\r" in its row. A reader that took "\r\n" for one line end there would
    // swallow the first byte of the data and shift all three floats by one; the earlier lines show
    // that the carriage return stands alone.
    const float endsInNewline = std::bit_cast<float>(0x3f80000au); // its first byte, little endian, is '\n'
    const Reading readings[] = {
        {"blanks after ply", "ply \t\nformat ascii 1.0\nelement vertex 1\n" + QByteArray(xyzNormal) + "end_header\n1 2 3 0 0 1\n",
         {surfel({1, 2, 3}, {0, 0, 1})}, {}},
        {"lines that end in a carriage return alone, ascii",
         "ply\rformat ascii 1.0\rcomment old\relement vertex 2\r" + QByteArray(xyz).replace('\n', '\r') + "end_header\r1 2 3\r4 5 6\r",
         {surfel({1, 2, 3}), surfel({4, 5, 6})}, {noNormals}},
        {"lines that end in a carriage return alone, binary",
         "ply\rformat binary_little_endian 1.0\relement vertex 1\r" + QByteArray(xyz).replace('\n', '\r') + "end_header\r"
             + little(endsInNewline, 2.0f, 3.0f),
         {surfel({endsInNewline, 2, 3})}, {noNormals}},
        {"integers of every type, little endian",
         header("binary_little_endian", 2,
                "property char x\nproperty uchar y\nproperty short z\nproperty ushort nx\nproperty int ny\nproperty uint nz\n")
             + little(std::int8_t(-128), std::uint8_t(255), std::int16_t(-32768), std::uint16_t(65535), -2147483647 - 1, 0u)
             + little(std::int8_t(1), std::uint8_t(0), std::int16_t(7), std::uint16_t(0), 16777217, 4294967295u),
         {surfel({-128, 255, -32768}, {65535, -2147483648.0f, 0}), surfel({1, 0, 7}, {0, 16777216, 4294967296.0f})},
         {"has 2 of 6 normal values that float cannot hold exactly: they are rounded by up to 1"}},
        {"integers in the other spellings, big endian",
         header("binary_big_endian", 1,
                "property int8 x\nproperty uint8 y\nproperty int16 z\nproperty uint16 nx\nproperty int32 ny\nproperty uint32 nz\n")
             + big(std::int8_t(-1), std::uint8_t(2), std::int16_t(-3), std::uint16_t(0), 0, 1u),
         {surfel({-1, 2, -3}, {0, 0, 1})}, {}},
        {"integers in ascii, one of them beyond 2^24",
         header("ascii", 2, "property int x\nproperty uint8 y\nproperty short z\n") + "-5 +255 -32768\n16777217 0 0\n",
         {surfel({-5, 255, -32768}), surfel({16777216, 0, 0})},
         {noNormals, "has 1 of 6 position values that float cannot hold exactly: it is rounded by up to 1 in the file's units"}},
        {"georeferenced doubles, and one beyond float's range",
         header("binary_little_endian", 2,
                "property double x\nproperty double y\nproperty double z\nproperty double nx\nproperty double ny\n"
                "property double nz\n")
             + little(4194304.125, 5000000.0, 0.1, 0.6, 0.8, 0.0) + little(-0.0, 0.25, 1e300, 0.0, 0.0, -1.0),
         {surfel({4194304, 5000000, 0.1f}, {0.6f, 0.8f, 0}), surfel({-0.0f, 0.25f, INFINITY}, {0, 0, -1})},
         {"has 3 of 6 position values that float cannot hold exactly: 2 are rounded by up to 0.125 in the file's units, "
          "1 is beyond float's range and becomes infinite",
          "has 2 of 6 normal values that float cannot hold exactly: they are rounded by up to 2.38e-08"}},
        {"doubles and a float beyond float's range in ascii",
         header("ascii", 1, "property double x\nproperty float y\nproperty double z\n") + "0.1 1e39 7\n",
         {surfel({0.1f, INFINITY, 7})},
         {noNormals, "has 2 of 3 position values that float cannot hold exactly: 1 is rounded by up to 1.49e-09 in the "
                     "file's units, 1 is beyond float's range and becomes infinite"}},
        {"one spare byte after a binary body", header("binary_little_endian", 1, xyzNormal) + little(1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 1.0f) + "\n",
         {surfel({1, 2, 3}, {0, 0, 1})},
         {"has 1 byte after the last element that the header declares, from byte 193: it is ignored"}},
        {"spare bytes after a binary body, as this reader refused them",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\n" + xyzHeader + little(1.0f, 2.0f, 3.0f, 4.0f),
         {surfel({1, 2, 3})},
         {noNormals, "has 4 bytes after the last element that the header declares, from byte 127: they are ignored"}},
        {"megabytes after a binary body", header("binary_big_endian", 1, xyz) + big(1.0f, 2.0f, 3.0f) + QByteArray(3 << 20, 'x'),
         {surfel({1, 2, 3})},
         {noNormals, "has 3145728 bytes after the last element that the header declares, from byte 124: they are ignored"}},
        {"a spare row after an ascii body, as this reader refused it",
         "ply\nformat ascii 1.0\nelement vertex 1\n" + xyzHeader + "1 2 3\n4\n", {surfel({1, 2, 3})},
         {noNormals, "has 1 row after the last element that the header declares, from line 9: it is ignored"}},
        {"a spare row without a final line break after an ascii body",
         header("ascii", 1, xyz) + "1 2 3\n4 5", {surfel({1, 2, 3})},
         {noNormals, "has 1 row after the last element that the header declares, from line 9: it is ignored"}},
        {"spare rows, one of them a long word, and blank lines",
         header("ascii", 1, xyz) + "1 2 3 \n\n 4 5\n\t\n" + QByteArray(5000, '6') + "\n\n\n", {surfel({1, 2, 3})},
         {noNormals, "has 2 rows after the last element that the header declares, from line 10: they are ignored"}},
        {"nx and ny without nz", header("ascii", 1, "property float x\nproperty float nx\nproperty float y\nproperty float ny\nproperty float z\n")
                                     + "1 0.5 2 0.5 3\n",
         {surfel({1, 2, 3})}, {"has nx ny but no nz: the normals are incomplete, so its points have zero normals"}},
        {"colours and faces", header("ascii", 1, "property float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                                                 "property uchar green\nproperty uchar blue\n"
                                                 "property float nx\nproperty float ny\nproperty float nz\n").replace(
                                   "end_header", "element face 1\nproperty list uchar int vertex_indices\nend_header")
                                  + "1 2 3 255 128 0 0 1 0\n3 0 0 0\n",
         {surfel({1, 2, 3}, {0, 1, 0})},
         {"has data that is left out because a surfel cannot hold it: the vertex properties 'red' 'green' 'blue' and the "
          "element 'face' (1 item)"}},
        {"the least ascii file: one character per value, no final line break", header("ascii", 2, xyz) + "1 2 3\n4 5 6",
         {surfel({1, 2, 3}), surfel({4, 5, 6})}, {noNormals}},
    };
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.what);
        const QString path = write(reading.file);
        QString error;
        QStringList warnings;
        const std::unique_ptr<Object> object = ply::readPly(path, error, &warnings);
        ASSERT_TRUE(object) << qPrintable(error);
        expectSurfels(*object, reading.expected);
        // Built per case, because the path that starts each warning is known only after the file
        // is written.
        QStringList expected;
        for (const QString& warning : reading.warnings)
            expected << path + QLatin1Char(' ') + warning;
        // One comparison of the joined text covers the number of warnings, their order and their
        // wording; as std::string, GoogleTest prints them readably when they differ.
        EXPECT_EQ(warnings.join('\n').toStdString(), expected.join('\n').toStdString());
    }
}

// Strides that do not divide the reader's blocks, and ascii words that
// straddle them.
TEST_F(PlyReaderTest, LargeFilesReadTheSameInEveryLayout)
{
    // At 24 bytes per vertex the floats alone take 3.6 million bytes, and the doubles twice as
    // much, so the body cannot fit in one small buffer.
    const int n = 150000;
    QByteArray floats, doubles, bigFloats, ascii;
    std::vector<SurfelRecord> expected;
    for (int i = 0; i < n; ++i) {
        // Halves and whole numbers of this size are exact in float, in double and in text, so one
        // list of expected surfels serves all four files.
        const float x = float(i) * 0.5f, y = -float(i + 1), z = float(i % 7);
        const float nx = float(i % 3), ny = 1, nz = -0.5f;
        expected.push_back(surfel({x, y, z}, {nx, ny, nz}));
        floats += little(x, y, z, nx, ny, nz);
        doubles += little(double(x), double(y), double(z), double(nx), double(ny), double(nz));
        bigFloats += big(x, y, z, nx, ny, nz);
        // Nine significant digits are enough to get any float back bit for bit. The remaining
        // numbers are whole and below 7, so the default format is exact for them.
        ascii += QByteArray::number(x, 'g', 9) + ' ' + QByteArray::number(y, 'g', 9) + ' ' + QByteArray::number(z)
                 + ' ' + QByteArray::number(nx) + " 1 -0.5\n";
    }
    // Hides the header() of the namespace above inside this test; this one varies the type name
    // and takes the count from n.
    const auto header = [&](const char* format, const char* type) {
        QByteArray text = QByteArray("ply\nformat ") + format + " 1.0\nelement vertex " + QByteArray::number(n) + '\n';
        for (const char* name : {"x", "y", "z", "nx", "ny", "nz"})
            text += QByteArray("property ") + type + ' ' + name + '\n';
        return text + "end_header\n";
    };
    const std::pair<const char*, QByteArray> files[] = {
        {"floats", header("binary_little_endian", "float") + floats},
        {"doubles", header("binary_little_endian", "double") + doubles},
        {"big endian", header("binary_big_endian", "float") + bigFloats},
        {"ascii", header("ascii", "float") + ascii},
    };
    // All four files go to the same path in turn, and each must match the same list.
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        QString error;
        const std::unique_ptr<Object> object = ply::readPly(write(bytes), error);
        ASSERT_TRUE(object) << qPrintable(error);
        expectSurfels(*object, expected);
    }
}

namespace {
// One broken file and the error it must cause.
struct BadFile
{
    const char* what;
    QByteArray file;
    const char* message; // what follows "cannot read PATH: "
};
} // namespace

// The rows cover the three stages at which a file can fail: the header's own text, the header's
// counts against the size of the file, and the values of the body. Unprintable bytes from the file
// appear in the message as '?', and the QByteArray of that row is given its length of 25
// explicitly.
TEST_F(PlyReaderTest, ABadFileIsOneClearErrorAndNoObject)
{
    QByteArray longHeader = "ply\nformat ascii 1.0\n";
    while (longHeader.size() <= (1 << 20))
        longHeader += "comment " + QByteArray(100, 'c') + '\n';
    // xyzHeader.left(size - 11) cuts off "end_header\n", so that a row can declare another
    // element. Binary errors name a byte: in the face list row the count stands at byte 181, its 3
    // items would start at 182 and need 12 bytes, but 8 are left. A value cut in the middle is
    // reported where the data ends: z starts at byte 172, two bytes follow, and the message says
    // 174. An ascii value needs at least 2 bytes with its separator, the last one 1, so 3 vertices
    // need 17 bytes and 12 are refused before any is parsed.
    const BadFile files[] = {
        {"empty", "", "the file is empty, not a PLY file"},
        {"text", "hello world\n", "not a PLY file: it does not start with the line 'ply'"},
        {"almost", "plyx\nformat ascii 1.0\n", "not a PLY file: it does not start with the line 'ply'"},
        {"more words on the first line", "ply 1.0\nformat ascii 1.0\n", "not a PLY file: it does not start with the line 'ply'"},
        {"short", "pl", "not a PLY file"},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\n",
         "header line 2: unknown format 'binary_middle_endian' (known: ascii, binary_little_endian, binary_big_endian)"},
        {"unknown version", "ply\nformat ascii 2.0\n", "header line 2: unknown PLY version '2.0' (known: 1.0)"},
        {"two formats", "ply\nformat ascii 1.0\nformat ascii 1.0\n", "header line 3: a second format line"},
        {"no format", "ply\nelement vertex 0\n" + xyzHeader, "header line 6: the header has no format line"},
        {"unknown type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty flaot x\n",
         "header line 4: unknown type 'flaot' (element 'vertex', property 'x')"},
        {"float list count", "ply\nformat ascii 1.0\nelement face 1\nproperty list float int v\n",
         "header line 4: the count type of a list must be an integer type, not 'float' (element 'face', property 'v')"},
        {"short property line", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float\n",
         "header line 4: a property line must be 'property TYPE NAME'"},
        {"property first", "ply\nformat ascii 1.0\nproperty float x\n",
         "header line 3: a property line before any element line"},
        {"unknown keyword", "ply\nformat ascii 1.0\nelemnt vertex 1\n", "header line 3: unknown header line 'elemnt vertex 1'"},
        {"binary junk in the header", QByteArray("ply\nformat ascii 1.0\n\x01\x02\x03\n", 25),
         "header line 3: unknown header line '?\?\?'"},
        {"no end_header", "ply\nformat ascii 1.0\nelement vertex 0\n",
         "the file ends at byte 38, in header line 3, before the end_header line"},
        {"cut inside a header line", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float",
         "the file ends at byte 52, in header line 4, before the end_header line"},
        {"endless header", longHeader, "header line 9622: the header is longer than 1048576 bytes without an end_header line"},
        {"negative count", "ply\nformat ascii 1.0\nelement vertex -3\n",
         "header line 3: the count '-3' of element 'vertex' is not a whole number"},
        {"huge count", "ply\nformat ascii 1.0\nelement vertex 123456789012345678901234567890\n",
         "header line 3: the count '123456789012345678901234567890' of element 'vertex' is too large"},
        {"no vertex element", "ply\nformat ascii 1.0\nelement point 0\n" + xyzHeader,
         "the header declares no element 'vertex'"},
        {"two vertex elements", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nelement vertex 0\n" + xyzHeader,
         "header line 5: a second element 'vertex'"},
        {"no z", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n1 2\n",
         "header line 3: element 'vertex' has no property 'z': a point needs x, y and z"},
        {"x twice", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\n" + xyzHeader,
         "header line 3: element 'vertex' has the property 'x' twice"},
        {"list position", "ply\nformat ascii 1.0\nelement vertex 0\nproperty list uchar float x\nproperty float y\nproperty float z\nend_header\n",
         "header line 3: element 'vertex' property 'x' is a list: positions, normals and axes must be single numbers"},
        {"binary, truncated",
         "ply\nformat binary_little_endian 1.0\nelement vertex 3\n" + xyzHeader + little(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f),
         "header line 3: element 'vertex' declares 3 items of 12 bytes, but only 28 bytes are left in the file for it: "
         "the file is truncated or the header's counts are wrong"},
        {"binary, a count far beyond the file",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000000000000\n" + xyzHeader + little(1.0f, 2.0f, 3.0f),
         "header line 3: element 'vertex' declares 1000000000000000000 items of 12 bytes, but only 12 bytes are left"},
        {"binary, one byte short of what the header declares",
         "ply\nformat binary_little_endian 1.0\nelement vertex 2\n" + xyzHeader + little(1.0f, 2.0f, 3.0f, 4.0f, 5.0f)
             + QByteArray(3, '\0'),
         "header line 3: element 'vertex' declares 2 items of 12 bytes, but only 23 bytes are left in the file for it: "
         "the file is truncated or the header's counts are wrong"},
        {"binary, one item and one byte",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\n" + xyzHeader + '\0',
         "header line 3: element 'vertex' declares 1 item of 12 bytes, but only 1 byte is left in the file for it"},
        {"binary, count times size overflows",
         "ply\nformat binary_big_endian 1.0\nelement vertex 1\n" + xyzHeader.left(xyzHeader.size() - 11)
             + "element face 18446744073709551615\nproperty double a\nproperty double b\nend_header\n" + big(1.0f, 2.0f, 3.0f),
         "header line 7: element 'face' declares 18446744073709551615 items of 16 bytes, but only 0 bytes are left"},
        {"binary, a face list past the end",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
             + little(1.0f, 2.0f, 3.0f, std::uint8_t(3), 0, 0),
         "byte 182 (element 'face', item index 0 of 1, property 'vertex_indices'): a list of 3 int items runs past the end of the file"},
        {"binary, a list of one item past the end",
         "ply\nformat binary_little_endian 1.0\nelement vertex 0\n" + xyzHeader.left(xyzHeader.size() - 11)
             + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + little(std::uint8_t(1), std::uint8_t(0)),
         "byte 170 (element 'face', item index 0 of 1, property 'vertex_indices'): a list of 1 int item runs past the end of the file"},
        {"binary, a vertex cut short after a list",
         "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
         "property list uchar float extra\nend_header\n"
             + little(1.0f, 2.0f, 3.0f, std::uint8_t(1), 9.0f, 4.0f, 5.0f, std::uint16_t(0)),
         "the data ends at byte 174 (element 'vertex', vertex index 1 of 2, property 'z'): the file is truncated"},
        {"binary, a negative list count",
         "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list char int v\nelement vertex 0\n" + xyzHeader
             + little(std::int8_t(-1)),
         "byte 155 (element 'face', item index 0 of 1, property 'v'): a list of -1 items"},
        {"ascii, too few bytes for the count",
         "ply\nformat ascii 1.0\nelement vertex 3\n" + xyzHeader + "1 2 3\n4 5 6\n",
         "header line 3: element 'vertex' declares 3 items of at least 3 values (2 bytes each), but only 12 bytes are left"},
        {"ascii, too few bytes for items of one value",
         "ply\nformat ascii 1.0\nelement vertex 0\n" + xyzHeader.left(xyzHeader.size() - 11)
             + "element extra 2\nproperty uchar v\nend_header\n1",
         "header line 7: element 'extra' declares 2 items of at least 1 value (2 bytes each), but only 1 byte is left"},
        {"ascii, ends in a vertex",
         "ply\nformat ascii 1.0\nelement vertex 2\n" + xyzHeader + "1.000000 2.000000 3.000000\n4.000000000\n",
         "line 9 (element 'vertex', vertex index 1 of 2, property 'y'): the file ends here: it is truncated or the header's counts are wrong"},
        {"ascii, not a number", "ply\nformat ascii 1.0\nelement vertex 1\n" + xyzHeader + "1 two 3\n",
         "line 8 (element 'vertex', vertex index 0 of 1, property 'y'): 'two' is not a number in the range of a double"},
        {"ascii, a decimal comma", "ply\nformat ascii 1.0\nelement vertex 1\n" + xyzHeader + "1,5 2 3\n",
         "line 8 (element 'vertex', vertex index 0 of 1, property 'x'): '1,5' is not a number in the range of a double"},
        {"ascii, lines that end in a carriage return alone, a bad value on the last",
         QByteArray("ply\nformat ascii 1.0\nelement vertex 2\n" + xyzHeader + "1 2 3\n4 x 6\n").replace('\n', '\r'),
         "line 9 (element 'vertex', vertex index 1 of 2, property 'y'): 'x' is not a number in the range of a double"},
        {"ascii, a fraction for an integer position",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty int x\nproperty int y\nproperty int z\nend_header\n1 2.5 3\n",
         "line 8 (element 'vertex', vertex index 0 of 1, property 'y'): '2.5' is not a whole number of type int"},
        {"ascii, a number out of range", "ply\nformat ascii 1.0\nelement vertex 1\nproperty uchar red\n" + xyzHeader + "256 1 2 3\n",
         "line 9 (element 'vertex', vertex index 0 of 1, property 'red'): '256' is not a whole number of type uchar"},
        {"ascii, a negative list count",
         "ply\nformat ascii 1.0\nelement vertex 0\n" + xyzHeader.left(xyzHeader.size() - 11)
             + "element face 1\nproperty list char int v\nend_header\n-1\n",
         "line 10 (element 'face', item index 0 of 1, property 'v'): '-1' is not a list count of type char"},
        {"ascii, an endless word", "ply\nformat ascii 1.0\nelement vertex 1\n" + xyzHeader + QByteArray(5000, '1') + " 2 3\n",
         "line 8 (element 'vertex', vertex index 0 of 1, property 'x'): a value longer than 4096 characters"},
    };
    for (const BadFile& bad : files) {
        SCOPED_TRACE(bad.what);
        const QString path = write(bad.file);
        QString error;
        const std::unique_ptr<Object> object = ply::readPly(path, error);
        EXPECT_FALSE(object);
        // The path is different in each run, so the table leaves it out and the prefix is checked
        // on its own.
        const QString prefix = QStringLiteral("cannot read %1: ").arg(path);
        EXPECT_TRUE(error.startsWith(prefix)) << qPrintable(error);
        // Compares the beginning only, so a row may give a shortened message, as "not a PLY file"
        // does.
        EXPECT_TRUE(error.mid(prefix.size()).startsWith(QLatin1String(bad.message))) << qPrintable(error);
        // The message quotes words from the file and must still fit on one line.
        EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << qPrintable(error);
    }
}

// These paths are turned down for what they are, before their content matters, so the messages are
// compared in full. The same error string is used three times, and each call must overwrite it.
TEST_F(PlyReaderTest, PathsThatAreNoFileAreRefused)
{
    QString error;
    EXPECT_FALSE(ply::readPly(folder.filePath(QStringLiteral("missing.ply")), error));
    EXPECT_EQ(error, QStringLiteral("cannot read %1: there is no such file").arg(folder.filePath(QStringLiteral("missing.ply"))));
    EXPECT_FALSE(ply::readPly(folder.path(), error));
    EXPECT_EQ(error, QStringLiteral("cannot read %1: it is a directory, not a PLY file").arg(folder.path()));
    // Exists and can be opened, but reading it never comes to an end, so it must be recognised by
    // its kind.
    EXPECT_FALSE(ply::readPly(QStringLiteral("/dev/zero"), error));
    EXPECT_EQ(error, QStringLiteral("cannot read /dev/zero: it is not a regular file"));
}

// A file that exists but may not be opened must give an error with the usual prefix; the reason
// after it is left open here.
TEST_F(PlyReaderTest, AnUnreadableFileIsRefused)
{
    QString error;
    const QString locked = write("ply\n");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    // A privileged user can open the file in spite of its permissions, and then there is no
    // refusal to test. The temporary QFile closes again at the end of the condition.
    if (QFile(locked).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with the right to read any file";
    EXPECT_FALSE(ply::readPly(locked, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot read %1: ").arg(locked))) << qPrintable(error);
}

// Three limits in turn: a budget that is just enough and then one vertex too small, the singular
// wording, and the number of points that an object can hold.
TEST_F(PlyReaderTest, ACloudTooLargeForMemoryOrForAnObjectIsRefusedBeforeItIsRead)
{
    // Whole-number division gives 533 bytes, yet the message below speaks of 480 available: the
    // reader does not get the budget in full, and the factor 10 / 9 makes up for it. 480 bytes are
    // ten records of 48, four vectors of three floats each.
    setMemoryBudgetForTesting(10 * 48 * 10 / 9); // room for ten surfels
    QByteArray ten = "ply\nformat binary_little_endian 1.0\nelement vertex 10\n" + xyzHeader;
    ten += QByteArray(10 * 12, '\0');
    QString error;
    EXPECT_TRUE(ply::readPly(write(ten), error)) << qPrintable(error);
    // The body grows by the 12 bytes of one more vertex, so that the file is complete and the
    // memory is the one reason left to refuse it: 11 * 48 = 528.
    QByteArray eleven = QByteArray(ten).replace("vertex 10", "vertex 11") + QByteArray(12, '\0');
    EXPECT_FALSE(ply::readPly(write(eleven), error));
    EXPECT_TRUE(error.endsWith(QLatin1String(
        ": header line 3: element 'vertex' has 11 vertices, which need 528 bytes of memory, but only 480 bytes are available")))
        << qPrintable(error);
    // One vertex and one byte, for the words "vertex", "needs", "byte" and "is" in the singular.
    setMemoryBudgetForTesting(1);
    // The body still has 120 bytes for a vertex of 12. Bytes left over are no error, so they do
    // not hide the one about memory.
    EXPECT_FALSE(ply::readPly(write(QByteArray(ten).replace("vertex 10", "vertex 1")), error));
    EXPECT_TRUE(error.endsWith(
        QLatin1String(": header line 3: element 'vertex' has 1 vertex, which needs 48 bytes of memory, but only 1 byte is available")))
        << qPrintable(error);
    // The last part is about the number of points, so it runs without the artificial budget;
    // TearDown would put it back too late for that.
    setMemoryBudgetForTesting(std::nullopt);

    // A sparse file large enough for 2^31 points takes no room on the disk.
    const QString path = write("ply\nformat binary_little_endian 1.0\nelement vertex 2147483648\n" + xyzHeader);
    QFile file(path);
    // ReadWrite keeps the header that was just written, where WriteOnly alone would empty the
    // file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The body gets its full 2147483648 * 12 = 25769803776 bytes, so the check of the counts
    // against the file size has nothing to object to. LL keeps the product in 64 bits.
    if (!file.resize(file.size() + 2147483648LL * 12))
        GTEST_SKIP() << "no sparse files here";
    file.close();
    // Records for this many points would take about 103 GB, more than many machines have, and the
    // error must name the limit on points all the same. That limit is the largest 32-bit int.
    EXPECT_FALSE(ply::readPly(path, error));
    EXPECT_TRUE(error.endsWith(QLatin1String(
        ": header line 3: element 'vertex' has 2147483648 vertices, more than the 2147483647 points that an object can hold")))
        << qPrintable(error);
}

// The recipes a later command keeps: each comment line's text, in order, as
// the writer wrote it or another tool did (blanks inside kept, line ends not).
TEST_F(PlyReaderTest, HandsOutTheHeadersCommentsInOrder)
{
    Object original(QStringLiteral("Plane"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    original.getSurfelCollection()->assign({surfel({1, 2, 3})});
    const QString path = folder.filePath(QStringLiteral("plane.ply"));
    QString error;
    // The two blanks in "a  b" would shrink to one if the reader split the line into words and
    // joined them again.
    ASSERT_TRUE(ply::writePly(path, original, {QStringLiteral("genesor plane x-points=1 y-points=1"), QStringLiteral("a  b")},
                              error));
    QStringList comments{QStringLiteral("stale")};
    // A null pointer for the warnings means that the caller does not want them; the comments are
    // still handed out.
    ASSERT_TRUE(ply::readPly(path, error, nullptr, &comments)) << qPrintable(error);
    EXPECT_EQ(comments, (QStringList{"object Plane", "genesor plane x-points=1 y-points=1", "a  b"}));

    // A tab may follow the keyword as well as a blank. That one separator and the "\r\n" are
    // dropped, but the blank after "hand" belongs to the text, and a comment line without text
    // counts as an empty entry.
    const QString other = write("ply\r\nformat ascii 1.0\r\ncomment\tmade by hand \r\ncomment\r\nelement vertex 1\r\n"
                                "property float x\r\nproperty float y\r\nproperty float z\r\nend_header\r\n1 2 3\r\n");
    // The list still holds the three comments of the first file, so the two expected below also
    // show that it is replaced on each call.
    ASSERT_TRUE(ply::readPly(other, error, nullptr, &comments)) << qPrintable(error);
    EXPECT_EQ(comments, (QStringList{"made by hand ", ""}));
}
