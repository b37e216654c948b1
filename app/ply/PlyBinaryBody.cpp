#include "PlyBody.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace ply {

namespace {

template <typename Unsigned>
Unsigned loadBits(const char* p, bool swap)
{
    Unsigned bits;
    std::memcpy(&bits, p, sizeof bits);
    if (swap) {
        if constexpr (sizeof bits == 2)
            bits = __builtin_bswap16(bits);
        else if constexpr (sizeof bits == 4)
            bits = __builtin_bswap32(bits);
        else if constexpr (sizeof bits == 8)
            bits = __builtin_bswap64(bits);
    }
    return bits;
}

std::int64_t loadInteger(const char* p, Type type, bool swap)
{
    switch (type) {
    case Type::Int8: return std::int8_t(*p);
    case Type::UInt8: return std::uint8_t(*p);
    case Type::Int16: return std::int16_t(loadBits<std::uint16_t>(p, swap));
    case Type::UInt16: return loadBits<std::uint16_t>(p, swap);
    case Type::Int32: return std::int32_t(loadBits<std::uint32_t>(p, swap));
    case Type::UInt32: return loadBits<std::uint32_t>(p, swap);
    default: return 0;
    }
}

// Calls f with the type as a compile-time constant, so that a loop over
// values of one type does not branch on it.
template <typename F>
decltype(auto) withType(Type type, F&& f)
{
    switch (type) {
    case Type::Int8: return f(std::integral_constant<Type, Type::Int8>());
    case Type::UInt8: return f(std::integral_constant<Type, Type::UInt8>());
    case Type::Int16: return f(std::integral_constant<Type, Type::Int16>());
    case Type::UInt16: return f(std::integral_constant<Type, Type::UInt16>());
    case Type::Int32: return f(std::integral_constant<Type, Type::Int32>());
    case Type::UInt32: return f(std::integral_constant<Type, Type::UInt32>());
    case Type::Float32: return f(std::integral_constant<Type, Type::Float32>());
    case Type::Float64: break;
    }
    return f(std::integral_constant<Type, Type::Float64>());
}

// The value at p, of the file's type, as a float, counting in r how far
// float moves it. Floats keep their bits; small integers are exact.
template <Type type>
float loadValue(const char* p, bool swap, Rounding& r)
{
    if constexpr (type == Type::Float32)
        return std::bit_cast<float>(loadBits<std::uint32_t>(p, swap));
    else if constexpr (type == Type::Float64)
        return narrow(std::bit_cast<double>(loadBits<std::uint64_t>(p, swap)), r);
    else if constexpr (sizeOf(type) < 4)
        return float(loadInteger(p, type, swap));
    else
        return narrow(double(loadInteger(p, type, swap)), r);
}

class BinaryBodyReader : public BodyReader
{
public:
    using BodyReader::BodyReader;

    bool read()
    {
        swap = (header.format == Format::BinaryBigEndian) != (std::endian::native == std::endian::big);
        for (const Element& element : header.elements) {
            place = {&element, 0, nullptr};
            if (element.name == "vertex" ? !readVertices(element) : !skipElement(element))
                return false;
        }
        warnAboutRounding();
        if (in.left() > 0) // left unread
            cloud.warnings.push_back("has " + counted(in.left(), "byte", "bytes")
                                     + " after the last element that the header declares, from byte "
                                     + number(in.offset()) + ": " + theyAre(in.left()) + " ignored");
        return true;
    }

private:
    // The bytes buffered past the read position are the start of the value
    // that could not be completed: the data ends after them.
    bool truncated()
    {
        const std::uint64_t end = in.offset() + in.available();
        const std::string why = in.readError();
        if (!why.empty())
            return fail("byte " + number(end) + " (" + place.describe() + "): read error: " + why);
        return fail("the data ends at byte " + number(end) + " (" + place.describe()
                    + "): the file is truncated or the header's counts are wrong");
    }

    // A truncated run of fixed-size vertices: says which vertex and property.
    bool truncatedAt(std::uint64_t byte)
    {
        const Element& vertex = *place.element;
        const std::uint64_t stride = vertex.minimumBytes();
        place.item = (byte - vertexStart) / stride;
        std::uint64_t within = (byte - vertexStart) % stride;
        for (const Property& property : vertex.properties) {
            place.property = &property;
            if (within < sizeOf(property.type))
                break;
            within -= sizeOf(property.type);
        }
        return truncated();
    }

    bool skipElement(const Element& element)
    {
        if (!element.hasLists()) {
            if (!in.skip(element.count * element.minimumBytes())) // bounded by the file size already
                return truncated();
            return true;
        }
        for (place.item = 0; place.item < element.count; ++place.item) {
            for (const Property& property : element.properties) {
                place.property = &property;
                if (!skipProperty(property))
                    return false;
            }
        }
        place.property = nullptr;
        return true;
    }

    bool skipProperty(const Property& property)
    {
        if (!property.isList) {
            if (!in.skip(sizeOf(property.type)))
                return truncated();
            return true;
        }
        std::uint64_t items = 0;
        if (!listCount(property, items))
            return false;
        if (!in.skip(items * sizeOf(property.type)))
            return truncated();
        return true;
    }

    // Reads a list's count and checks that its items fit into the file.
    bool listCount(const Property& property, std::uint64_t& items)
    {
        const std::size_t countBytes = sizeOf(property.countType);
        if (!in.fill(countBytes))
            return truncated();
        const std::int64_t count = loadInteger(in.data(), property.countType, swap);
        if (count < 0)
            return fail("byte " + number(in.offset()) + " (" + place.describe() + "): a list of " + std::to_string(count)
                        + " items");
        in.consume(countBytes);
        items = std::uint64_t(count);
        if (items * sizeOf(property.type) > in.left())
            return fail("byte " + number(in.offset()) + " (" + place.describe() + "): a list of " + number(items) + " "
                        + typeName(property.type) + (items == 1 ? " item" : " items") + " runs past the end of the file");
        return true;
    }

    bool readVertices(const Element& vertex)
    {
        vertexStart = in.offset();
        if (vertex.hasLists())
            return readVerticesWithLists(vertex);
        const std::size_t stride = std::size_t(vertex.minimumBytes());
        // Our own layout: the file's bytes are the surfel records.
        if (!swap && allFloats(vertex, 12) && stride == sizeof(SurfelRecord)) {
            if (!in.readInto(reinterpret_cast<char*>(cloud.surfels.data()), vertex.count * stride))
                return truncatedAt(in.offset());
            return true;
        }
        // Position and normal as floats, the most common layout of other tools.
        if (!swap && allFloats(vertex, 6))
            return forEachRun(stride, [stride](const char* p, SurfelRecord* records, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i, p += stride)
                    std::memcpy(static_cast<void*>(&records[i]), p, 6 * sizeof(float));
            });
        return readConvertedVertices(vertex, stride);
    }

    // Whether the vertex has exactly n float properties, the first n slots in order.
    bool allFloats(const Element& vertex, std::size_t n) const
    {
        if (vertex.properties.size() != n)
            return false;
        for (std::size_t p = 0; p < n; ++p)
            if (vertex.properties[p].type != Type::Float32 || layout.slotOfProperty[p] != int(p))
                return false;
        return true;
    }

    // Any other layout without lists: a list of conversions per vertex,
    // decided once, each run through a run of vertices on its own, so that
    // its type is known in the loop and its counts stay in registers.
    bool readConvertedVertices(const Element& vertex, std::size_t stride)
    {
        struct Conversion
        {
            std::size_t offset;
            Type type;
            int slot;
            Rounding rounding;
        };
        std::vector<Conversion> conversions;
        std::size_t offset = 0;
        for (std::size_t p = 0; p < vertex.properties.size(); ++p) {
            if (layout.slotOfProperty[p] >= 0)
                conversions.push_back({offset, vertex.properties[p].type, layout.slotOfProperty[p], {}});
            offset += sizeOf(vertex.properties[p].type);
        }
        const bool swapped = swap;
        const bool read = forEachRun(stride, [&](const char* p, SurfelRecord* records, std::size_t n) {
            for (Conversion& c : conversions)
                withType(c.type, [&](auto type) {
                    Rounding counts = c.rounding;
                    const char* value = p + c.offset;
                    for (std::size_t i = 0; i < n; ++i, value += stride)
                        slot(records[i], c.slot) = loadValue<decltype(type)::value>(value, swapped, counts);
                    c.rounding = counts;
                });
        });
        for (const Conversion& c : conversions)
            roundingOf(c.slot).add(c.rounding);
        return read;
    }

    // Hands each run of whole vertices in the buffer to convert(bytes,
    // records, n), vertices of stride bytes, until all vertices are read.
    template <typename Convert>
    bool forEachRun(std::size_t stride, Convert&& convert)
    {
        const std::uint64_t count = place.element->count;
        for (std::uint64_t done = 0; done < count;) {
            if (!in.fill(stride))
                return truncatedAt(in.offset() + in.available());
            const std::size_t n = std::size_t(std::min<std::uint64_t>(count - done, in.available() / stride));
            convert(in.data(), &cloud.surfels[std::size_t(done)], n);
            in.consume(n * stride);
            done += n;
        }
        return true;
    }

    bool readVerticesWithLists(const Element& vertex)
    {
        for (place.item = 0; place.item < vertex.count; ++place.item) {
            SurfelRecord& record = cloud.surfels[std::size_t(place.item)];
            for (std::size_t p = 0; p < vertex.properties.size(); ++p) {
                const Property& property = vertex.properties[p];
                place.property = &property;
                if (layout.slotOfProperty[p] < 0) {
                    if (!skipProperty(property))
                        return false;
                    continue;
                }
                if (!in.fill(sizeOf(property.type)))
                    return truncated();
                const int s = layout.slotOfProperty[p];
                slot(record, s) = withType(property.type, [&](auto type) {
                    return loadValue<decltype(type)::value>(in.data(), swap, roundingOf(s));
                });
                in.consume(sizeOf(property.type));
            }
        }
        place.property = nullptr;
        return true;
    }

    bool swap = false;
    std::uint64_t vertexStart = 0; // byte offset of the first vertex
};

} // namespace

bool readBinaryBody(BlockReader& in, const Header& header, const VertexLayout& layout, PlyCloud& cloud,
                    std::string& error)
{
    return BinaryBodyReader(in, header, layout, cloud, error).read();
}

} // namespace ply
