/*
 * Turns a PLY byte source into a PlyCloud, or into an error message and an empty cloud. The steps
 * share one BlockReader and run in a fixed order: read the header, find the vertex element, lay
 * out its properties, check the counts against the file's size, allocate the surfels, then read
 * the body in the declared format. The checks come before the allocation, so a count that the file
 * cannot hold is refused before memory is claimed for it.
 */
#include "PlyParser.h"

#include "PlyBlockReader.h"
#include "PlyBody.h"
#include "PlyHeader.h"
#include "PlyVertexLayout.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace ply {

// Returns 0 once the data is used up. position never passes size here, so the subtraction does not
// wrap.
std::int64_t PlyMemorySource::read(char* destination, std::size_t n, std::string&)
{
    const std::size_t count = std::min(n, size - position);
    // memcpy must not be given a null pointer, even for zero bytes, and an empty source may have
    // one.
    if (count > 0)
        std::memcpy(destination, data + position, count);
    position += count;
    return std::int64_t(count);
}

namespace {

// The one element 'vertex'; null with error when there is none or a second.
const Element* findVertex(const Header& header, std::string& error)
{
    const Element* vertex = nullptr;
    for (const Element& element : header.elements)
        if (element.name == "vertex") {
            if (vertex) {
                error = "header line " + number(std::uint64_t(element.line)) + ": a second element 'vertex'";
                return nullptr;
            }
            // Points into header.elements, which must not change while the result is in use.
            vertex = &element;
        }
    if (!vertex)
        error = "the header declares no element 'vertex'";
    return vertex;
}

// An amount of memory in a message: bytes, or whole MiB rounded up.
struct Memory
{
    std::string text;
    // Whether the text names exactly one unit, so that the caller can choose 'is' or 'are'.
    bool one;
};

Memory memory(std::uint64_t bytes)
{
    if (bytes < (1 << 20))
        return {counted(bytes, "byte", "bytes"), bytes == 1};
    // 1048576 bytes give 1 MiB, one byte more gives 2 MiB.
    const std::uint64_t mebibytes = (bytes + (1 << 20) - 1) >> 20;
    return {number(mebibytes) + " MiB", mebibytes == 1};
}

// Room for the vertices' surfels, within what an object can hold and the memory limit.
bool allocate(const Element& vertex, std::uint64_t memoryLimit, PlyCloud& cloud, std::string& error)
{
    const std::string has = "header line " + number(std::uint64_t(vertex.line)) + ": element 'vertex' has "
                            + counted(vertex.count, "vertex", "vertices");
    // Must come before the multiplication below: with the count held to int's range, the byte
    // total cannot overflow 64 bits.
    if (vertex.count > std::uint64_t(std::numeric_limits<int>::max())) {
        error = has + ", more than the " + std::to_string(std::numeric_limits<int>::max()) + " points that an object can hold";
        return false;
    }
    const std::uint64_t bytes = vertex.count * sizeof(SurfelRecord);
    const std::string needs = has + (vertex.count == 1 ? ", which needs " : ", which need ") + memory(bytes).text + " of memory";
    if (bytes > memoryLimit) {
        const Memory left = memory(memoryLimit);
        error = needs + ", but only " + left.text + (left.one ? " is" : " are") + " available";
        return false;
    }
    try {
        cloud.surfels.resize(std::size_t(vertex.count));
    } catch (const std::bad_alloc&) {
        error = needs + ", more than can be allocated";
        return false;
    }
    return true;
}

bool parse(BlockReader& in, std::uint64_t memoryLimit, PlyCloud& cloud, std::string& error)
{
    Header header;
    if (!readHeader(in, header, error))
        return false;
    const Element* vertex = findVertex(header, error);
    if (!vertex)
        return false;
    VertexLayout layout;
    // header.bytes is the offset the reader has reached, so the difference is the length of the
    // body.
    if (!layoutVertices(header, *vertex, layout, cloud.warnings, error) || !countsFit(header, in.size() - header.bytes, error)
        || !allocate(*vertex, memoryLimit, cloud, error))
        return false;
    cloud.hasNormals = layout.hasNormals;
    // Moves the comments only; the body readers still need the header's elements.
    cloud.comments = std::move(header.comments);
    cloud.hasAxes = layout.hasAxes;
    return header.format == Format::Ascii ? readAsciiBody(in, header, layout, cloud, error)
                                          : readBinaryBody(in, header, layout, cloud, error);
}

} // namespace

bool parsePly(PlyByteSource& source, std::uint64_t fileSize, std::uint64_t memoryLimit, PlyCloud& cloud,
              std::string& error)
{
    cloud = PlyCloud();
    // The header reader takes a non-empty error as a failure already explained, so an old message
    // would hide the real one.
    error.clear();
    BlockReader in(source, fileSize);
    if (parse(in, memoryLimit, cloud, error))
        return true;
    cloud = PlyCloud(); // no partial cloud, and its memory back at once
    if (error.empty())
        error = "cannot read the file";
    return false;
}

} // namespace ply
