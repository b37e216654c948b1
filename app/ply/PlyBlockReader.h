#pragma once

#include "PlyParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ply {

// The bytes of the file in large blocks, with the offset of the first one
// available. Never reads past the size the file had when it was opened.
class BlockReader
{
public:
    BlockReader(PlyByteSource& source, std::uint64_t fileSize);

    const char* data() const { return buffer.data() + begin; }
    std::size_t available() const { return end - begin; }
    std::uint64_t offset() const { return consumed; }
    std::uint64_t size() const { return fileSize; }
    std::uint64_t left() const { return fileSize - consumed; }
    void consume(std::size_t n)
    {
        begin += n;
        consumed += n;
    }

    // Makes at least n bytes available; false when the file ends first.
    bool fill(std::size_t n) { return available() >= n || refill(n); }

    // Copies n bytes to destination: what is buffered, then straight from the
    // source, so that large runs are copied once.
    bool readInto(char* destination, std::uint64_t n);

    // Skips n bytes; false when the file ends first.
    bool skip(std::uint64_t n);

    // Why the last read stopped early: the source's error, or empty when the
    // file simply ended.
    std::string readError() const { return failed ? ioError : std::string(); }

private:
    bool refill(std::size_t n);
    // Up to want bytes from the source; 0 when the file ends or fails first.
    std::size_t pull(char* destination, std::size_t want);

    PlyByteSource& source;
    std::uint64_t fileSize;
    std::uint64_t unread;
    std::vector<char> buffer;
    std::size_t begin = 0, end = 0;
    std::uint64_t consumed = 0;
    bool failed = false;
    std::string ioError;
};

} // namespace ply
