#pragma once

#include "SurfelInterface.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The PLY reader's core, free of Qt so that the fuzzer can build it alone.
// It reads the surfels of one PLY file (ascii, binary little or big endian)
// from a source of bytes, in large blocks.

namespace ply {

// Where the bytes come from: a file, or memory.
class PlyByteSource
{
public:
    virtual ~PlyByteSource() = default;
    // Copies up to n bytes to destination and returns how many; 0 at the
    // end, -1 on a read error, with error saying why.
    virtual std::int64_t read(char* destination, std::size_t n, std::string& error) = 0;
};

// A source over bytes in memory, which it does not own.
class PlyMemorySource : public PlyByteSource
{
public:
    PlyMemorySource(const char* data, std::size_t size) : data(data), size(size) {}
    std::int64_t read(char* destination, std::size_t n, std::string& error) override;

private:
    const char* data;
    std::size_t size;
    std::size_t position = 0;
};

// What a PLY file holds for the host: one surfel per vertex, with position,
// normal (zero when the file has none) and the two tangent axes (zero when
// the file has none).
struct PlyCloud
{
    std::vector<SurfelRecord> surfels;
    bool hasNormals = false;
    bool hasAxes = false;
    // What was dropped or changed on the way, one line each, worded to follow
    // the file's name: "has 1 byte after the last element ...".
    std::vector<std::string> warnings;
    std::vector<std::string> comments; // of the header, each without its "comment"
};

// Reads a whole PLY file of fileSize bytes from source into cloud. The
// surfels may take at most memoryLimit bytes. On failure returns false,
// leaves cloud empty and says in error what is wrong and where (header line,
// or byte offset or line and vertex in the body, element and property).
bool parsePly(PlyByteSource& source, std::uint64_t fileSize, std::uint64_t memoryLimit, PlyCloud& cloud,
              std::string& error);

} // namespace ply
