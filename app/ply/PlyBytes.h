#pragma once

#include "BlockWrite.h"
#include "SurfelCollection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class Object;

namespace ply {

// Data goes out in blocks of this size: progress and cancel are checked and
// the disk is asked to write back between blocks, so the final sync is short.
constexpr std::size_t blockBytes = std::size_t(8) << 20;

// A PLY file's bytes: the header, then the surfels as little-endian floats
// (byte-swapped on big-endian hosts), handed out in blocks.
class PlyBytes final : public io::BlockSource
{
public:
    PlyBytes(const Object& object, const QStringList& comments);
    // The file that an object of that name and count surfels will give.
    PlyBytes(const SurfelCollection& surfels, const QString& name, const QStringList& comments, int count);

    std::uint64_t total() const override { return std::uint64_t(header.size()) + bodyBytes; }
    const QByteArray& headerBytes() const { return header; }
    std::pair<const char*, std::size_t> block(std::uint64_t offset) override;

private:
    const SurfelCollection& surfels;
    QByteArray header;
    std::uint64_t bodyBytes = 0;
    std::vector<char> swapped;
};

} // namespace ply
