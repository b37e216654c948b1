#pragma once

#include "PlyBlockReader.h"
#include "PlyFormat.h"
#include "PlyParser.h"
#include "PlyVertexLayout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace ply {

// Reads the body of an ascii file into cloud, whose surfels are already
// allocated, and adds to its warnings what was rounded or ignored. On
// failure returns false and says in error what is wrong and where (line,
// element, item, property).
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

// Values that float cannot hold exactly.
struct Rounding
{
    std::uint64_t changed = 0;    // finite values that float changes, overflowed included
    std::uint64_t overflowed = 0; // finite values beyond float's range, now infinite
    double largest = 0;           // the largest change, overflows aside

    void add(const Rounding& other)
    {
        changed += other.changed;
        overflowed += other.overflowed;
        largest = std::max(largest, other.largest);
    }
};

// The float nearest to value; counts in r whether and how far it moved.
// Without branches, as most doubles of other tools move.
inline float narrow(double value, Rounding& r)
{
    const float near = float(value);
    const double moved = std::fabs(double(near) - value); // NaN for NaN and for infinities
    r.changed += moved > 0;
    r.overflowed += moved == HUGE_VAL;
    r.largest = moved > r.largest && moved < HUGE_VAL ? moved : r.largest;
    return near;
}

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

    // Where the changes to the values of slot s are counted.
    Rounding& roundingOf(int s) { return rounding[std::size_t(s / 3)]; }

    // Adds a warning for each kind of vector (positions, normals, tangent
    // axes) that float could not hold exactly.
    void warnAboutRounding();

    BlockReader& in;
    const Header& header;
    const VertexLayout& layout;
    PlyCloud& cloud;
    std::string& error;
    Place place;
    std::array<Rounding, 4> rounding{}; // per vector of the surfel record
};

} // namespace ply
