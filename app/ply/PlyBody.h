#pragma once

#include "PlyBlockReader.h"
#include "PlyFormat.h"
#include "PlyParser.h"
#include "PlyVertexLayout.h"

#include <cstdint>
#include <string>

namespace ply {

// Reads the body of an ascii file into cloud, whose surfels are already
// allocated. On failure returns false and says in error what is wrong and
// where (line, element, item, property).
bool readAsciiBody(BlockReader& in, const Header& header, const VertexLayout& layout, PlyCloud& cloud,
                   std::string& error);

// The same for a binary body, little or big endian, with the byte offset.
bool readBinaryBody(BlockReader& in, const Header& header, const VertexLayout& layout, PlyCloud& cloud,
                    std::string& error);

// Where a body reader is, for messages.
struct Place
{
    const Element* element = nullptr;
    std::uint64_t item = 0;
    const Property* property = nullptr;

    // "element 'vertex', vertex index 3 of 10, property 'y'"
    std::string describe() const;
};

// What both body readers work with.
class BodyReader
{
public:
    BodyReader(BlockReader& in, const Header& header, const VertexLayout& layout, PlyCloud& cloud, std::string& error)
        : in(in), header(header), layout(layout), cloud(cloud), error(error)
    {
    }

protected:
    bool fail(std::string message)
    {
        error = std::move(message);
        return false;
    }

    BlockReader& in;
    const Header& header;
    const VertexLayout& layout;
    PlyCloud& cloud;
    std::string& error;
    Place place;
};

} // namespace ply
