#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a PLY header declares, and the wording of the reader's messages,
// shared by the reader's parts (header, vertex layout, ascii and binary body).
namespace ply {

enum class Type : std::uint8_t { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Bytes of one value of the type in a binary file.
constexpr std::size_t sizeOf(Type type)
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

constexpr bool isFloating(Type type) { return type == Type::Float32 || type == Type::Float64; }

// The type of a header's type name in any of its spellings (uchar, uint8...).
std::optional<Type> typeNamed(std::string_view name);
// The type's name in messages.
const char* typeName(Type type);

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
    char lineEnd = '\n'; // or '\r' in files whose lines end in a carriage return alone
    std::vector<std::string> comments; // the text of each comment line, after "comment"
};

// A count in a message.
std::string number(std::uint64_t n);
// A count with its noun as the count needs it: "1 byte", "2 bytes".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many);
// "is" or "are", as the count n needs.
const char* isOrAre(std::uint64_t n);
// "it is" or "they are", for n things.
const char* theyAre(std::uint64_t n);
// Text from the file as it may appear in a one-line message: quoted, control
// characters replaced, cut after 40 characters.
std::string shown(std::string_view text);

} // namespace ply
