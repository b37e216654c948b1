#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace io {

// Told the bytes written so far and the total, between blocks; returning
// false stops the write as cancelled.
using WriteProgress = std::function<bool(std::uint64_t written, std::uint64_t total)>;

// The bytes of one file, handed out in blocks.
class BlockSource
{
public:
    virtual ~BlockSource() = default;
    virtual std::uint64_t total() const = 0;
    // The next block starting at offset, or an empty span at the end.
    virtual std::pair<const char*, std::size_t> block(std::uint64_t offset) = 0;
};

enum class Sent { Done, Failed, Cancelled };

// Writes all of data, retrying after interruptions; errno is set on failure.
bool writeAll(int fd, const char* data, std::size_t size);

// Sends the blocks from offset on to fd, up to end (the whole file by
// default); on a regular file each block is handed to the disk as soon as it
// is written and the one before is waited for. errno on failure.
Sent sendBlocks(int fd, BlockSource& bytes, bool regularFile, const WriteProgress& progress, std::uint64_t offset = 0,
                std::uint64_t end = ~std::uint64_t(0));

// The one line for a cancelled or failed write; why is the errno of a failure.
QString failedWrite(const QString& path, int why, Sent sent);

} // namespace io
