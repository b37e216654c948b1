/*
 * Moves the bytes of a BlockSource to a file descriptor. sendBlocks asks for one block at a time,
 * has writeAll push it out in as many write calls as it takes, and reports progress before the
 * first block and after each one. failedWrite then turns the outcome and the errno the caller
 * saved into a message.
 */
#include "BlockWrite.h"

#include "ErrnoText.h"
#include "TestSeams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace io {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take only part of the data, so the loop goes on with the rest.
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

Sent sendBlocks(int fd, BlockSource& bytes, bool regularFile, const WriteProgress& progress, std::uint64_t offset,
                std::uint64_t end)
{
    const std::uint64_t total = bytes.total();
    end = std::min(end, total);
    const int raiseAfterBlock = testSeams().signalAfterBlock;
    std::uint64_t previousStart = offset;
    if (progress && !progress(offset, total))
        return Sent::Cancelled;
    while (offset < end) {
        auto [data, size] = bytes.block(offset);
        // The last block is cut at end: with offset 8, end 10 and a block of 4 bytes, 2 bytes go
        // out.
        size = std::size_t(std::min<std::uint64_t>(size, end - offset));
        if (!writeAll(fd, data, size))
            return Sent::Failed;
        if (regularFile) {
            // Starts writeback of this block without making it durable, so a later sync is still
            // needed.
            sync_file_range(fd, off64_t(offset), off64_t(size), SYNC_FILE_RANGE_WRITE);
            // The first block has no predecessor to wait for.
            if (offset > previousStart)
                sync_file_range(fd, off64_t(previousStart), off64_t(offset - previousStart),
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            previousStart = offset;
        }
        offset += size;
        if (raiseAfterBlock != 0) // a test's stand-in for Ctrl-C or kill in the middle of a write
            std::raise(raiseAfterBlock);
        if (progress && !progress(offset, total))
            return Sent::Cancelled;
    }
    return Sent::Done;
}

QString failedWrite(const QString& path, int why, Sent sent)
{
    return sent == Sent::Cancelled ? QStringLiteral("writing %1 was cancelled").arg(path)
                                   : QStringLiteral("cannot write %1: %2").arg(path, errnoText(why));
}

} // namespace io
