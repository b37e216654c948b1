// The parsing core alone, on sources that fail or shrink while read: the
// message says where the data stopped.

#include "PlyParser.h"
#include "PlyTestBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {
// A disk that fails after some bytes.
class FailingSource : public ply::PlyByteSource
{
public:
    FailingSource(const QByteArray& bytes, std::size_t goodBytes) : bytes(bytes), good(goodBytes) {}
    std::int64_t read(char* destination, std::size_t n, std::string& error) override
    {
        if (position >= good) {
            error = "input/output error";
            return -1;
        }
        const std::size_t count = std::min(n, good - position);
        std::memcpy(destination, bytes.constData() + position, count);
        position += count;
        return std::int64_t(count);
    }

private:
    QByteArray bytes;
    std::size_t good, position = 0;
};
} // namespace

TEST(PlyParser, AReadErrorIsReportedWithWhereItHappened)
{
    const QByteArray header = "ply\nformat binary_little_endian 1.0\nelement vertex 2\n" + xyzHeader;
    const QByteArray file = header + little(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f);
    const std::pair<std::size_t, const char*> cases[] = {
        {10, "byte 10, in header line 2: read error: input/output error"},
        {std::size_t(header.size()) + 16,
         "byte 131 (element 'vertex', vertex index 1 of 2, property 'y'): read error: input/output error"},
    };
    for (const auto& [good, message] : cases) {
        FailingSource source(file, good);
        ply::PlyCloud cloud;
        std::string error;
        EXPECT_FALSE(ply::parsePly(source, std::uint64_t(file.size()), 1 << 20, cloud, error));
        EXPECT_EQ(error, message);
        EXPECT_TRUE(cloud.surfels.empty());
    }
}

// A file that is shorter than it was when opened: the message names the byte
// where its data ends and the value cut there, not the start of the vertex.
TEST(PlyParser, AFileThatShrinksWhileReadIsCutWhereItsDataEnds)
{
    const QByteArray header = "ply\nformat binary_little_endian 1.0\nelement vertex 2\n" + xyzHeader;
    const QByteArray file = header + little(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f);
    ply::PlyMemorySource source(file.data(), std::size_t(file.size()) - 6);
    ply::PlyCloud cloud;
    std::string error;
    EXPECT_FALSE(ply::parsePly(source, std::uint64_t(file.size()), 1 << 20, cloud, error));
    EXPECT_EQ(error, "the data ends at byte 133 (element 'vertex', vertex index 1 of 2, property 'y'): the file is "
                     "truncated or the header's counts are wrong");
    EXPECT_TRUE(cloud.surfels.empty());
}
