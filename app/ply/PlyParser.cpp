#include "PlyParser.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

std::int64_t PlyMemorySource::read(char* destination, std::size_t n, std::string&)
{
    const std::size_t count = std::min(n, size - position);
    if (count > 0)
        std::memcpy(destination, data + position, count);
    position += count;
    return std::int64_t(count);
}

namespace {

// The header may be long (comments), but not without bound: a file that
// starts like PLY and never ends its header is not read to its end.
constexpr std::uint64_t maxHeaderBytes = 1 << 20;
// No number in an ascii file needs more characters than this.
constexpr std::size_t maxTokenBytes = 4096;

enum class Type : std::uint8_t { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

std::size_t sizeOf(Type type)
{
    switch (type) {
    case Type::Int8:
    case Type::UInt8: return 1;
    case Type::Int16:
    case Type::UInt16: return 2;
    case Type::Int32:
    case Type::UInt32:
    case Type::Float32: return 4;
    case Type::Float64: return 8;
    }
    return 0;
}

bool isFloating(Type type) { return type == Type::Float32 || type == Type::Float64; }

std::optional<Type> typeNamed(std::string_view name)
{
    static constexpr struct
    {
        std::string_view name;
        Type type;
    } names[] = {{"char", Type::Int8},     {"int8", Type::Int8},       {"uchar", Type::UInt8},
                 {"uint8", Type::UInt8},   {"short", Type::Int16},     {"int16", Type::Int16},
                 {"ushort", Type::UInt16}, {"uint16", Type::UInt16},   {"int", Type::Int32},
                 {"int32", Type::Int32},   {"uint", Type::UInt32},     {"uint32", Type::UInt32},
                 {"float", Type::Float32}, {"float32", Type::Float32}, {"double", Type::Float64},
                 {"float64", Type::Float64}};
    for (const auto& entry : names)
        if (entry.name == name)
            return entry.type;
    return std::nullopt;
}

const char* typeName(Type type)
{
    static constexpr const char* names[] = {"char", "uchar", "short", "ushort", "int", "uint", "float", "double"};
    return names[int(type)];
}

enum class Format { Ascii, BinaryLittleEndian, BinaryBigEndian };

struct Property
{
    std::string name;
    Type type = Type::Float32; // of the value, or of each item of a list
    bool isList = false;
    Type countType = Type::UInt8;
};

struct Element
{
    std::string name;
    std::uint64_t count = 0;
    int line = 0;
    std::vector<Property> properties;

    bool hasLists() const
    {
        return std::any_of(properties.begin(), properties.end(), [](const Property& p) { return p.isList; });
    }
    // Bytes of one item in a binary file, each list counted as empty.
    std::uint64_t minimumBytes() const
    {
        std::uint64_t bytes = 0;
        for (const Property& p : properties)
            bytes += sizeOf(p.isList ? p.countType : p.type);
        return bytes;
    }
};

struct Header
{
    Format format = Format::Ascii;
    std::vector<Element> elements;
    std::uint64_t bytes = 0; // up to and including the end_header line
    int lines = 0;
};

std::string number(std::uint64_t n) { return std::to_string(n); }

// Text from the file as it may appear in a one-line message.
std::string shown(std::string_view text)
{
    std::string result = "'";
    for (char c : text.substr(0, 40))
        result += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (text.size() > 40)
        result += "...";
    return result + "'";
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The bytes of the file in large blocks, with the offset of the first one
// available. Never reads past the size the file had when it was opened.
class BlockReader
{
public:
    BlockReader(PlyByteSource& source, std::uint64_t fileSize)
        : source(source), fileSize(fileSize), unread(fileSize),
          buffer(std::size_t(std::clamp<std::uint64_t>(fileSize, 64, blockSize))) // small files, small buffer
    {
    }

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
    bool fill(std::size_t n)
    {
        if (available() >= n)
            return true;
        if (buffer.size() - begin < n) {
            std::memmove(buffer.data(), data(), available());
            end -= begin;
            begin = 0;
            if (buffer.size() < n)
                buffer.resize(n);
        }
        while (available() < n && unread > 0) {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size() - end, unread));
            if (!readSource(buffer.data() + end, want))
                return false;
        }
        return available() >= n;
    }

    // Copies n bytes to destination: what is buffered, then straight from the
    // source, so that large runs are copied once.
    bool readInto(char* destination, std::uint64_t n)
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
            // Straight into the destination, bypassing the buffer.
            const std::int64_t got = source.read(destination, want, ioError);
            if (got <= 0 || std::uint64_t(got) > want) {
                failed = got < 0;
                unread = 0;
                return false;
            }
            unread -= std::uint64_t(got);
            consumed += std::uint64_t(got);
            destination += got;
            n -= std::uint64_t(got);
        }
        return true;
    }

    // Skips n bytes; false when the file ends first.
    bool skip(std::uint64_t n)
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

    // Why the last read stopped early: the source's error, or empty when the
    // file simply ended.
    std::string readError() const { return failed ? ioError : std::string(); }

private:
    static constexpr std::size_t blockSize = std::size_t(1) << 20;

    bool readSource(char* destination, std::size_t want)
    {
        const std::int64_t got = source.read(destination, want, ioError);
        if (got <= 0 || std::uint64_t(got) > want) {
            failed = got < 0;
            unread = 0; // the file is shorter than it was when opened
            return false;
        }
        end += std::size_t(got);
        unread -= std::uint64_t(got);
        return true;
    }

    PlyByteSource& source;
    std::uint64_t fileSize;
    std::uint64_t unread;
    std::vector<char> buffer;
    std::size_t begin = 0, end = 0;
    std::uint64_t consumed = 0;
    bool failed = false;
    std::string ioError;
};

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            result.push_back(line.substr(start, i - start));
    }
    return result;
}

// Reads the header up to and including its end_header line.
class HeaderReader
{
public:
    HeaderReader(BlockReader& in, Header& header, std::string& error) : in(in), header(header), error(error) {}

    bool read()
    {
        if (in.size() == 0)
            return fail("the file is empty, not a PLY file");
        if (!in.fill(std::size_t(std::min<std::uint64_t>(4, in.size())))
            || std::string_view(in.data(), std::min<std::size_t>(3, in.available())) != "ply"
            || (in.available() > 3 && in.data()[3] != '\n' && in.data()[3] != '\r'))
            return fail("not a PLY file: it does not start with the line 'ply'");
        std::string line;
        bool sawFormat = false;
        Element* element = nullptr;
        while (nextLine(line)) {
            const std::vector<std::string_view> w = words(line);
            if (header.lines == 1 || w.empty() || w[0] == "comment" || w[0] == "obj_info")
                continue;
            if (w[0] == "format") {
                if (sawFormat)
                    return failAtLine("a second format line");
                if (w.size() != 3)
                    return failAtLine("the format line must be 'format TYPE 1.0'");
                if (w[1] == "ascii")
                    header.format = Format::Ascii;
                else if (w[1] == "binary_little_endian")
                    header.format = Format::BinaryLittleEndian;
                else if (w[1] == "binary_big_endian")
                    header.format = Format::BinaryBigEndian;
                else
                    return failAtLine("unknown format " + shown(w[1])
                                      + " (known: ascii, binary_little_endian, binary_big_endian)");
                if (w[2] != "1.0" && w[2] != "1")
                    return failAtLine("unknown PLY version " + shown(w[2]) + " (known: 1.0)");
                sawFormat = true;
            } else if (w[0] == "element") {
                if (w.size() != 3)
                    return failAtLine("an element line must be 'element NAME COUNT'");
                Element next;
                next.name = std::string(w[1]);
                next.line = header.lines;
                const auto [end, status] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), next.count);
                if (status == std::errc::result_out_of_range)
                    return failAtLine("the count " + shown(w[2]) + " of element " + shown(w[1]) + " is too large");
                if (status != std::errc() || end != w[2].data() + w[2].size())
                    return failAtLine("the count " + shown(w[2]) + " of element " + shown(w[1])
                                      + " is not a whole number");
                header.elements.push_back(std::move(next));
                element = &header.elements.back();
            } else if (w[0] == "property") {
                if (!element)
                    return failAtLine("a property line before any element line");
                Property property;
                const bool isList = w.size() >= 2 && w[1] == "list";
                if (w.size() != (isList ? 5u : 3u))
                    return failAtLine(isList ? "a list property line must be 'property list COUNT_TYPE ITEM_TYPE NAME'"
                                             : "a property line must be 'property TYPE NAME'");
                property.name = std::string(w.back());
                property.isList = isList;
                const std::string where = " (element " + shown(element->name) + ", property " + shown(property.name) + ")";
                const auto type = typeNamed(w[isList ? 3 : 1]);
                if (!type)
                    return failAtLine("unknown type " + shown(w[isList ? 3 : 1]) + where);
                property.type = *type;
                if (isList) {
                    const auto countType = typeNamed(w[2]);
                    if (!countType)
                        return failAtLine("unknown type " + shown(w[2]) + where);
                    if (isFloating(*countType))
                        return failAtLine("the count type of a list must be an integer type, not " + shown(w[2]) + where);
                    property.countType = *countType;
                }
                element->properties.push_back(std::move(property));
            } else if (w[0] == "end_header") {
                if (w.size() != 1)
                    return failAtLine("the end_header line has more words");
                if (!sawFormat)
                    return failAtLine("the header has no format line");
                header.bytes = in.offset();
                return true;
            } else {
                return failAtLine("unknown header line " + shown(line));
            }
        }
        if (!error.empty())
            return false;
        if (!in.readError().empty())
            return fail("byte " + number(in.offset() + in.available()) + ", in header line "
                        + number(header.lines + 1) + ": read error: " + in.readError());
        return fail("the file ends at byte " + number(in.offset()) + ", in header line " + number(header.lines)
                    + ", before the end_header line");
    }

private:
    // The next header line without its line break; false at the end of the
    // file or past the header's size limit (error says so).
    bool nextLine(std::string& line)
    {
        std::size_t scanned = 0;
        for (;;) {
            const std::size_t available = in.available();
            if (const void* found = std::memchr(in.data() + scanned, '\n', available - scanned)) {
                const std::size_t length = std::size_t(static_cast<const char*>(found) - in.data());
                take(line, length, length + 1);
                return true;
            }
            scanned = available;
            if (in.offset() + available >= maxHeaderBytes) {
                ++header.lines;
                fail("header line " + number(header.lines) + ": the header is longer than "
                     + number(maxHeaderBytes) + " bytes without an end_header line");
                return false;
            }
            if (!in.fill(available + 1)) {
                if (available == 0 || !in.readError().empty())
                    return false;
                take(line, available, available); // a last line without a line break
                return true;
            }
        }
    }

    void take(std::string& line, std::size_t length, std::size_t consumed)
    {
        line.assign(in.data(), length);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        in.consume(consumed);
        ++header.lines;
    }

    bool fail(std::string message)
    {
        error = std::move(message);
        return false;
    }
    bool failAtLine(const std::string& message) { return fail("header line " + number(header.lines) + ": " + message); }

    BlockReader& in;
    Header& header;
    std::string& error;
};

// Where each vertex property goes in the surfel record.
constexpr std::string_view slotNames[12] = {"x", "y", "z", "nx", "ny", "nz", "ux", "uy", "uz", "vx", "vy", "vz"};

struct VertexLayout
{
    std::vector<int> slotOfProperty; // per property of the vertex element: 0..11, or -1 when skipped
    bool hasNormals = false;
    bool hasAxes = false;
};

bool layoutVertices(const Element& vertex, VertexLayout& layout, std::string& error)
{
    const std::string where = "header line " + number(std::uint64_t(vertex.line)) + ": element 'vertex' ";
    int propertyOfSlot[12];
    std::fill(std::begin(propertyOfSlot), std::end(propertyOfSlot), -1);
    for (std::size_t p = 0; p < vertex.properties.size(); ++p)
        for (int s = 0; s < 12; ++s)
            if (vertex.properties[p].name == slotNames[s]) {
                if (propertyOfSlot[s] >= 0) {
                    error = where + "has the property " + shown(slotNames[s]) + " twice";
                    return false;
                }
                propertyOfSlot[s] = int(p);
            }
    // The Point Cloud Library names the normal normal_x, normal_y, normal_z:
    // when the file has none of nx, ny, nz and each of those once, they are
    // the normal; otherwise they are other properties.
    constexpr std::string_view normalAliases[3] = {"normal_x", "normal_y", "normal_z"};
    if (propertyOfSlot[3] < 0 && propertyOfSlot[4] < 0 && propertyOfSlot[5] < 0) {
        int aliasOf[3] = {-1, -1, -1};
        int found = 0;
        for (std::size_t p = 0; p < vertex.properties.size(); ++p)
            for (int s = 0; s < 3; ++s)
                if (vertex.properties[p].name == normalAliases[s]) {
                    found += 1;
                    aliasOf[s] = int(p);
                }
        if (found == 3 && aliasOf[0] >= 0 && aliasOf[1] >= 0 && aliasOf[2] >= 0)
            std::copy(std::begin(aliasOf), std::end(aliasOf), propertyOfSlot + 3);
    }
    const auto present = [&](int first, int last) {
        int n = 0;
        for (int s = first; s <= last; ++s)
            n += propertyOfSlot[s] >= 0;
        return n;
    };
    for (int s = 0; s < 3; ++s)
        if (propertyOfSlot[s] < 0) {
            error = where + "has no property " + shown(slotNames[s]) + ": a point needs x, y and z";
            return false;
        }
    const int normals = present(3, 5);
    if (normals != 0 && normals != 3) {
        for (int s = 3; s < 6; ++s)
            if (propertyOfSlot[s] < 0)
                error = where + "has no property " + shown(slotNames[s]) + ": a normal needs nx, ny and nz";
        return false;
    }
    layout.hasNormals = normals == 3;
    layout.hasAxes = present(6, 11) == 6; // otherwise any of them are other properties
    layout.slotOfProperty.assign(vertex.properties.size(), -1);
    for (int s = 0; s < 12; ++s) {
        if (propertyOfSlot[s] < 0 || (s >= 3 && s < 6 && !layout.hasNormals) || (s >= 6 && !layout.hasAxes))
            continue;
        const Property& property = vertex.properties[std::size_t(propertyOfSlot[s])];
        if (property.isList || !isFloating(property.type)) {
            error = where + "property " + shown(property.name) + " is "
                    + (property.isList ? std::string("a list") : typeName(property.type))
                    + ": positions, normals and axes must be float or double";
            return false;
        }
        layout.slotOfProperty[std::size_t(propertyOfSlot[s])] = s;
    }
    return true;
}

// One float of the surfel record, by its slot 0..11.
inline float& slot(SurfelRecord& record, int s)
{
    Vector3D* const vectors[4] = {&record.position, &record.normal, &record.axisOne, &record.axisTwo};
    return (*vectors[s / 3])[s % 3];
}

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

inline float loadFloat(const char* p, Type type, bool swap)
{
    if (type == Type::Float32)
        return std::bit_cast<float>(loadBits<std::uint32_t>(p, swap));
    return float(std::bit_cast<double>(loadBits<std::uint64_t>(p, swap)));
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

// A description of where the reader is in the body, for messages.
struct Place
{
    const Element* element = nullptr;
    std::uint64_t item = 0;
    const Property* property = nullptr;

    std::string describe() const
    {
        std::string text = "element " + shown(element->name) + ", "
                           + (element->name == "vertex" ? "vertex" : "item") + " index " + number(item) + " of "
                           + number(element->count);
        if (property)
            text += ", property " + shown(property->name);
        return text;
    }
};

class BodyReader
{
public:
    BodyReader(BlockReader& in, const Header& header, const VertexLayout& layout, PlyCloud& cloud, std::string& error)
        : in(in), header(header), layout(layout), cloud(cloud), error(error)
    {
    }

    bool readBinary()
    {
        swap = (header.format == Format::BinaryBigEndian) != (std::endian::native == std::endian::big);
        for (const Element& element : header.elements) {
            place = {&element, 0, nullptr};
            if (element.name == "vertex" ? !readBinaryVertices(element) : !skipBinaryElement(element))
                return false;
        }
        if (in.left() > 0)
            return fail("byte " + number(in.offset()) + ": " + number(in.left())
                        + " bytes follow the last element that the header declares: the header's counts are wrong");
        return true;
    }

    bool readAscii()
    {
        line = std::uint64_t(header.lines) + 1;
        tokenLine = std::uint64_t(header.lines);
        for (const Element& element : header.elements) {
            place = {&element, 0, nullptr};
            const bool isVertex = element.name == "vertex";
            if (element.properties.empty())
                continue;
            for (place.item = 0; place.item < element.count; ++place.item) {
                SurfelRecord* record = isVertex ? &cloud.surfels[std::size_t(place.item)] : nullptr;
                for (std::size_t p = 0; p < element.properties.size(); ++p) {
                    const Property& property = element.properties[p];
                    place.property = &property;
                    if (property.isList) {
                        std::uint64_t items = 0;
                        if (!asciiCount(property.countType, items))
                            return false;
                        for (std::uint64_t i = 0; i < items; ++i)
                            if (!asciiSkip(property.type))
                                return false;
                    } else if (isVertex && layout.slotOfProperty[p] >= 0) {
                        if (!asciiFloat(property.type, slot(*record, layout.slotOfProperty[p])))
                            return false;
                    } else if (!asciiSkip(property.type)) {
                        return false;
                    }
                }
                place.property = nullptr;
            }
        }
        std::string_view token;
        if (nextToken(token))
            return fail("line " + number(line) + ": " + shown(token)
                        + " follows the last element that the header declares: the header's counts are wrong");
        return error.empty();
    }

private:
    bool fail(std::string message)
    {
        error = std::move(message);
        return false;
    }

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

    // --- binary ---

    bool skipBinaryElement(const Element& element)
    {
        if (!element.hasLists()) {
            if (!in.skip(element.count * element.minimumBytes())) // bounded by the file size already
                return truncated();
            return true;
        }
        for (place.item = 0; place.item < element.count; ++place.item) {
            for (const Property& property : element.properties) {
                place.property = &property;
                if (!skipBinaryProperty(property))
                    return false;
            }
        }
        place.property = nullptr;
        return true;
    }

    bool skipBinaryProperty(const Property& property)
    {
        if (!property.isList) {
            if (!in.skip(sizeOf(property.type)))
                return truncated();
            return true;
        }
        std::uint64_t items = 0;
        if (!binaryCount(property, items))
            return false;
        if (!in.skip(items * sizeOf(property.type)))
            return truncated();
        return true;
    }

    // Reads a list's count and checks that its items fit into the file.
    bool binaryCount(const Property& property, std::uint64_t& items)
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
                        + typeName(property.type) + " items runs past the end of the file");
        return true;
    }

    bool readBinaryVertices(const Element& vertex)
    {
        std::vector<SurfelRecord>& surfels = cloud.surfels;
        const std::uint64_t count = vertex.count;
        vertexStart = in.offset();
        if (vertex.hasLists())
            return readBinaryVerticesWithLists(vertex);

        const std::size_t stride = std::size_t(vertex.minimumBytes());
        const auto allFloats = [&](std::size_t n) {
            if (vertex.properties.size() != n)
                return false;
            for (std::size_t p = 0; p < n; ++p)
                if (vertex.properties[p].type != Type::Float32 || layout.slotOfProperty[p] != int(p))
                    return false;
            return true;
        };
        // Our own layout: the file's bytes are the surfel records.
        if (!swap && allFloats(12) && stride == sizeof(SurfelRecord)) {
            if (!in.readInto(reinterpret_cast<char*>(surfels.data()), count * stride))
                return truncatedAt(in.offset());
            return true;
        }
        // Position and normal as floats, the most common layout of other tools.
        if (!swap && allFloats(6)) {
            for (std::uint64_t done = 0; done < count;) {
                if (!in.fill(stride))
                    return truncatedAt(in.offset() + in.available());
                const std::size_t n = std::size_t(std::min<std::uint64_t>(count - done, in.available() / stride));
                const char* p = in.data();
                for (std::size_t i = 0; i < n; ++i, p += stride)
                    std::memcpy(static_cast<void*>(&surfels[std::size_t(done + i)]), p, 6 * sizeof(float));
                in.consume(n * stride);
                done += n;
            }
            return true;
        }
        // Anything else: a list of conversions per vertex, decided once.
        struct Conversion
        {
            std::size_t offset;
            Type type;
            int slot;
        };
        std::vector<Conversion> conversions;
        std::size_t offset = 0;
        for (std::size_t p = 0; p < vertex.properties.size(); ++p) {
            if (layout.slotOfProperty[p] >= 0)
                conversions.push_back({offset, vertex.properties[p].type, layout.slotOfProperty[p]});
            offset += sizeOf(vertex.properties[p].type);
        }
        for (std::uint64_t done = 0; done < count;) {
            if (!in.fill(stride))
                return truncatedAt(in.offset() + in.available());
            const std::size_t n = std::size_t(std::min<std::uint64_t>(count - done, in.available() / stride));
            const char* p = in.data();
            for (std::size_t i = 0; i < n; ++i, p += stride) {
                SurfelRecord& record = surfels[std::size_t(done + i)];
                for (const Conversion& c : conversions)
                    slot(record, c.slot) = loadFloat(p + c.offset, c.type, swap);
            }
            in.consume(n * stride);
            done += n;
        }
        return true;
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

    bool readBinaryVerticesWithLists(const Element& vertex)
    {
        for (place.item = 0; place.item < vertex.count; ++place.item) {
            SurfelRecord& record = cloud.surfels[std::size_t(place.item)];
            for (std::size_t p = 0; p < vertex.properties.size(); ++p) {
                const Property& property = vertex.properties[p];
                place.property = &property;
                if (layout.slotOfProperty[p] < 0) {
                    if (!skipBinaryProperty(property))
                        return false;
                    continue;
                }
                if (!in.fill(sizeOf(property.type)))
                    return truncated();
                slot(record, layout.slotOfProperty[p]) = loadFloat(in.data(), property.type, swap);
                in.consume(sizeOf(property.type));
            }
        }
        place.property = nullptr;
        return true;
    }

    // --- ascii ---

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

    // The next whitespace-separated word; false at the end of the file. The
    // word stays valid until the next call.
    bool nextToken(std::string_view& token)
    {
        for (;;) {
            if (!in.fill(1))
                return false;
            const char* p = in.data();
            const std::size_t n = in.available();
            std::size_t i = 0;
            while (i < n && isSpace(p[i]))
                line += p[i++] == '\n';
            in.consume(i);
            if (i < n)
                break;
        }
        tokenLine = line;
        std::size_t length = 0;
        for (;;) {
            const char* p = in.data();
            const std::size_t n = in.available();
            while (length < n && !isSpace(p[length]))
                ++length;
            if (length < n)
                break;
            if (length > maxTokenBytes) {
                fail("line " + number(line) + " (" + place.describe() + "): a value longer than "
                     + number(maxTokenBytes) + " characters");
                return false;
            }
            if (!in.fill(length + 1))
                break; // the word ends with the file
        }
        if (length > maxTokenBytes) {
            fail("line " + number(line) + " (" + place.describe() + "): a value longer than "
                 + number(maxTokenBytes) + " characters");
            return false;
        }
        token = std::string_view(in.data(), length);
        in.consume(length);
        return true;
    }

    bool missingValue()
    {
        if (!error.empty())
            return false;
        const std::string why = in.readError();
        return fail("line " + number(tokenLine) + " (" + place.describe() + "): "
                    + (why.empty() ? "the file ends here: it is truncated or the header's counts are wrong"
                                   : "read error: " + why));
    }

    bool badValue(std::string_view token, const char* expected)
    {
        return fail("line " + number(line) + " (" + place.describe() + "): " + shown(token) + " is not " + expected);
    }

    static std::string_view withoutPlus(std::string_view token)
    {
        if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+')
            token.remove_prefix(1);
        return token;
    }

    template <typename T>
    static bool parseWhole(std::string_view token, T& value)
    {
        const auto [end, status] = std::from_chars(token.data(), token.data() + token.size(), value);
        return status == std::errc() && end == token.data() + token.size();
    }

    bool asciiFloat(Type type, float& value)
    {
        std::string_view token;
        if (!nextToken(token))
            return missingValue();
        const std::string_view digits = withoutPlus(token);
        if (type == Type::Float32 && parseWhole(digits, value))
            return true;
        double wide = 0;
        if (!parseWhole(digits, wide))
            return badValue(token, "a number in the range of a double");
        value = float(wide);
        return true;
    }

    bool asciiInteger(Type type, std::string_view token, std::int64_t& value)
    {
        if (!parseWhole(withoutPlus(token), value))
            return false;
        std::int64_t low = 0, high = 0;
        switch (type) {
        case Type::Int8: low = INT8_MIN, high = INT8_MAX; break;
        case Type::UInt8: high = UINT8_MAX; break;
        case Type::Int16: low = INT16_MIN, high = INT16_MAX; break;
        case Type::UInt16: high = UINT16_MAX; break;
        case Type::Int32: low = INT32_MIN, high = INT32_MAX; break;
        case Type::UInt32: high = UINT32_MAX; break;
        default: break;
        }
        return value >= low && value <= high;
    }

    bool asciiSkip(Type type)
    {
        std::string_view token;
        if (!nextToken(token))
            return missingValue();
        if (isFloating(type)) {
            double value = 0;
            const std::string_view digits = withoutPlus(token);
            const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // A skipped value out of a double's range is still a number.
            if ((status == std::errc() || status == std::errc::result_out_of_range)
                && end == digits.data() + digits.size())
                return true;
            return badValue(token, "a number");
        }
        std::int64_t value = 0;
        if (!asciiInteger(type, token, value))
            return badValue(token, (std::string("a whole number of type ") + typeName(type)).c_str());
        return true;
    }

    bool asciiCount(Type type, std::uint64_t& items)
    {
        std::string_view token;
        if (!nextToken(token))
            return missingValue();
        std::int64_t value = 0;
        if (!asciiInteger(type, token, value) || value < 0)
            return badValue(token, (std::string("a list count of type ") + typeName(type)).c_str());
        items = std::uint64_t(value);
        return true;
    }

    BlockReader& in;
    const Header& header;
    const VertexLayout& layout;
    PlyCloud& cloud;
    std::string& error;
    Place place;
    bool swap = false;
    std::uint64_t vertexStart = 0; // byte offset of the first vertex
    std::uint64_t line = 0;      // where the reader is
    std::uint64_t tokenLine = 0; // where the last word was
};

// Checks the header's counts against the bytes that follow the header, before
// anything is allocated: binary items have a fixed least size, and every
// ascii value takes at least two bytes (a digit and a separator).
bool countsFit(const Header& header, std::uint64_t bodyBytes, std::string& error)
{
    const bool ascii = header.format == Format::Ascii;
    std::uint64_t needed = 0;
    for (const Element& element : header.elements) {
        const std::uint64_t perItem = ascii ? 2 * element.properties.size() : element.minimumBytes();
        const std::uint64_t bytes = saturatingMultiply(element.count, perItem);
        const std::uint64_t total = saturatingAdd(needed, bytes);
        // The last ascii value may end with the file, without a separator.
        const std::uint64_t least = ascii && total > 0 ? total - 1 : total;
        if (least > bodyBytes) {
            const std::uint64_t leftForIt = bodyBytes > needed ? bodyBytes - needed : 0;
            error = "header line " + number(std::uint64_t(element.line)) + ": element " + shown(element.name) + " declares "
                    + number(element.count) + " items of "
                    + (ascii ? "at least " + number(element.properties.size()) + " values (2 bytes each)"
                             : number(perItem) + " bytes")
                    + ", but only " + number(leftForIt)
                    + " bytes are left in the file for it: the file is truncated or the header's counts are wrong";
            return false;
        }
        needed = total;
    }
    return true;
}

bool parse(BlockReader& in, std::uint64_t memoryLimit, PlyCloud& cloud, std::string& error)
{
    Header header;
    if (!HeaderReader(in, header, error).read())
        return false;

    const Element* vertex = nullptr;
    for (const Element& element : header.elements)
        if (element.name == "vertex") {
            if (vertex) {
                error = "header line " + number(std::uint64_t(element.line)) + ": a second element 'vertex'";
                return false;
            }
            vertex = &element;
        }
    if (!vertex) {
        error = "the header declares no element 'vertex'";
        return false;
    }
    VertexLayout layout;
    if (!layoutVertices(*vertex, layout, error))
        return false;
    if (!countsFit(header, in.size() - header.bytes, error))
        return false;

    const std::string where = "header line " + number(std::uint64_t(vertex->line)) + ": element 'vertex' has "
                              + number(vertex->count) + " vertices";
    if (vertex->count > std::uint64_t(std::numeric_limits<int>::max())) {
        error = where + ", more than the " + std::to_string(std::numeric_limits<int>::max())
                + " points that an object can hold";
        return false;
    }
    const std::uint64_t bytes = vertex->count * sizeof(SurfelRecord);
    const auto mebibytes = [](std::uint64_t b) {
        return b < (1 << 20) ? std::to_string(b) + " bytes" : std::to_string((b + (1 << 20) - 1) >> 20) + " MiB";
    };
    if (bytes > memoryLimit) {
        error = where + ", which need " + mebibytes(bytes) + " of memory, but only " + mebibytes(memoryLimit)
                + " are available";
        return false;
    }
    try {
        cloud.surfels.resize(std::size_t(vertex->count));
    } catch (const std::bad_alloc&) {
        error = where + ", which need " + mebibytes(bytes) + " of memory, more than can be allocated";
        return false;
    }
    cloud.hasNormals = layout.hasNormals;
    cloud.hasAxes = layout.hasAxes;

    BodyReader body(in, header, layout, cloud, error);
    return header.format == Format::Ascii ? body.readAscii() : body.readBinary();
}

} // namespace

bool parsePly(PlyByteSource& source, std::uint64_t fileSize, std::uint64_t memoryLimit, PlyCloud& cloud,
              std::string& error)
{
    cloud = PlyCloud();
    error.clear();
    BlockReader in(source, fileSize);
    if (parse(in, memoryLimit, cloud, error))
        return true;
    cloud = PlyCloud(); // no partial cloud, and its memory back at once
    if (error.empty())
        error = "cannot read the file";
    return false;
}
