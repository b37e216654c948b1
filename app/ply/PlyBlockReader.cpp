/*
 * Delivers the source's bytes in order through one buffer: callers fill, look at data() and
 * consume, while large runs go straight to their destination. unread is what may still be asked of
 * the source and consumed what callers have taken; the bytes between them are in the buffer. A
 * refill can move or enlarge it, so pointers from data() must be fetched again afterwards.
 */
#include "PlyBlockReader.h"

#include <algorithm>
#include <cstring>

namespace ply {

namespace {
constexpr std::size_t blockSize = std::size_t(1) << 20;
} // namespace

BlockReader::BlockReader(PlyByteSource& source, std::uint64_t fileSize)
    : source(source), fileSize(fileSize), unread(fileSize),
      buffer(std::size_t(std::clamp<std::uint64_t>(fileSize, 64, blockSize))) // small files, small buffer
{
}

bool BlockReader::refill(std::size_t n)
{
    // With 64 bytes of buffer, 4 of them unconsumed at the end, a request for 8 moves those 4 to
    // the front and leaves room for 60 more.
    if (buffer.size() - begin < n) {
        std::memmove(buffer.data(), data(), available());
        end -= begin;
        begin = 0;
        if (buffer.size() < n)
            buffer.resize(n);
    }
    while (available() < n && unread > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size() - end, unread));
        const std::size_t got = pull(buffer.data() + end, want);
        if (got == 0)
            return false;
        end += got;
    }
    return available() >= n;
}

bool BlockReader::readInto(char* destination, std::uint64_t n)
{
    if (n == 0)
        return true; // destination may be null then
    const std::size_t buffered = std::size_t(std::min<std::uint64_t>(n, available()));
    std::memcpy(destination, data(), buffered);
    consume(buffered);
    destination += buffered;
    n -= buffered;
    while (n > 0) {
        if (unread == 0)
            return false;
        const std::size_t want = std::size_t(std::min<std::uint64_t>({n, unread, std::uint64_t(1) << 26}));
        const std::size_t got = pull(destination, want); // bypassing the buffer
        if (got == 0)
            return false;
        // These bytes bypass the buffer, which is empty by now, so consumed advances without
        // begin.
        consumed += got;
        destination += got;
        n -= got;
    }
    return true;
}

bool BlockReader::skip(std::uint64_t n)
{
    while (n > 0) {
        if (!fill(1))
            return false;
        const std::size_t step = std::size_t(std::min<std::uint64_t>(n, available()));
        consume(step);
        n -= step;
    }
    return true;
}

std::size_t BlockReader::pull(char* destination, std::size_t want)
{
    const std::int64_t got = source.read(destination, want, ioError);
    // Only a negative result is an error. Either way unread drops to 0, so the source is not asked
    // again.
    if (got <= 0 || std::uint64_t(got) > want) {
        failed = got < 0;
        unread = 0; // the file is shorter than it was when opened
        return 0;
    }
    unread -= std::uint64_t(got);
    return std::size_t(got);
}

} // namespace ply
