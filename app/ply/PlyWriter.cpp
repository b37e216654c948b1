/*
 * Turns an object's surfels into PLY bytes and sends them to a file or a stream. PlyBytes builds
 * the text header once and then serves header and body by byte offset, on a little-endian machine
 * straight from the surfel array. writePly checks the path first, then gives the same PlyBytes to
 * either writeStream or the file replacement.
 */
#include "PlyWriter.h"

#include "FileReplacement.h"
#include "Object.h"
#include "OutputTarget.h"
#include "PlyBytes.h"
#include "SignalExit.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

namespace ply {

QString plyHeaderSafe(QString text)
{
    // U+2028 and U+2029 are separators, not control characters, so the category test misses them
    // and they are named here.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

PlyBytes::PlyBytes(const Object& object, const QStringList& comments)
    : PlyBytes(*object.getSurfelCollection(), object.getName(), comments, object.getSurfelCollection()->getNofSurfels())
{
}

PlyBytes::PlyBytes(const SurfelCollection& surfels_, const QString& name, const QStringList& comments, int count)
    : surfels(surfels_)
{
    header = "ply\nformat binary_little_endian 1.0\n";
    header += "comment object " + plyHeaderSafe(name).toUtf8() + '\n';
    for (const QString& comment : comments)
        header += "comment " + plyHeaderSafe(comment).toUtf8() + '\n';
    header += "element vertex " + QByteArray::number(count) + '\n';
    for (const char* property : {"x", "y", "z", "nx", "ny", "nz", "ux", "uy", "uz", "vx", "vy", "vz"})
        header += QByteArray("property float ") + property + '\n';
    header += "end_header\n";
    // The body is the records' own memory, so the twelve floats declared above must match
    // SurfelRecord in order and size.
    bodyBytes = std::uint64_t(count) * sizeof(SurfelRecord);
}

std::pair<const char*, std::size_t> PlyBytes::block(std::uint64_t offset)
{
    const auto headerSize = std::uint64_t(header.size());
    if (offset < headerSize)
        return {header.constData() + offset, std::size_t(headerSize - offset)};
    // With a 400 byte header, offset 400 is body byte 0. The offset must not pass the end, because
    // the unsigned subtraction below would wrap.
    const std::uint64_t at = offset - headerSize;
    const auto size = std::size_t(std::min<std::uint64_t>(blockBytes, bodyBytes - at));
    const char* body = reinterpret_cast<const char*>(surfels.data());
    if constexpr (std::endian::native == std::endian::little) {
        return {body + at, size};
    } else {
        // Reverses the four bytes of each float in a copy, which the next call overwrites.
        swapped.assign(body + at, body + at + size);
        for (std::size_t f = 0; f + 3 < swapped.size(); f += 4) {
            std::swap(swapped[f], swapped[f + 3]);
            std::swap(swapped[f + 1], swapped[f + 2]);
        }
        return {swapped.data(), size};
    }
}

namespace {

bool writeStream(const QString& path, PlyBytes& bytes, QString& error, const PlyWriteProgress& progress)
{
    const int fd = io::openStream(path, error);
    if (fd < 0)
        return false;
    const io::Sent sent = io::sendBlocks(fd, bytes, false, progress);
    // Kept before close, which may change errno.
    const int why = errno;
    ::close(fd);
    if (sent != io::Sent::Done)
        error = io::failedWrite(path, why, sent);
    return sent == io::Sent::Done;
}

} // namespace

bool writePly(const QString& path, const Object& object, const QStringList& comments, QString& error,
              const PlyWriteProgress& progress)
{
    io::ignoreWriteSignals();
    error = io::outputProblem(path);
    if (!error.isEmpty())
        return false;
    // Refers to the object's surfels without copying them, so they must not change until the write
    // ends.
    PlyBytes bytes(object, comments);
    return io::outputIsStream(path) ? writeStream(path, bytes, error, progress)
                                    : io::replaceFile(path, bytes, error, progress);
}

} // namespace ply
