/*
 * Holds the shared vocabulary of the PLY reader: it turns a header's type names into Type values
 * and back, and builds the small pieces of text that messages are put together from. The functions
 * keep no state, so header, layout and body code can call them in any order.
 */
#include "PlyFormat.h"

namespace ply {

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
    // An exact, case-sensitive match: "uchar" and "uint8" both give Type::UInt8, while "UChar"
    // gives nullopt, which the header reader reports as an unknown type.
    for (const auto& entry : names)
        if (entry.name == name)
            return entry.type;
    return std::nullopt;
}

const char* typeName(Type type)
{
    // Indexed by the enumerator's value, so the names must stand in the order of Type: Type::Int32
    // is 4 and gives "int".
    static constexpr const char* names[] = {"char", "uchar", "short", "ushort", "int", "uint", "float", "double"};
    return names[int(type)];
}

std::string number(std::uint64_t n) { return std::to_string(n); }

std::string counted(std::uint64_t n, std::string_view one, std::string_view many)
{
    return number(n) + ' ' + std::string(n == 1 ? one : many);
}

const char* isOrAre(std::uint64_t n) { return n == 1 ? "is" : "are"; }

const char* theyAre(std::uint64_t n) { return n == 1 ? "it is" : "they are"; }

std::string shown(std::string_view text)
{
    std::string result = "'";
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative there and turn into '?'.
    for (char c : text.substr(0, 40))
        result += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (text.size() > 40)
        result += "...";
    return result + "'";
}

} // namespace ply
