/*
 * Words the messages that the body readers share: where in the file a value stands, and how many
 * values lost precision or range as floats. The readers keep place current while they read and
 * call warnAboutRounding once, after the last element.
 */
#include "PlyBody.h"

#include <charconv>

namespace ply {

// Needs place.element to be set. The index counts from 0, so the last of 10 vertices is "vertex
// index 9 of 10".
std::string Place::describe() const
{
    std::string text = "element " + shown(element->name) + ", " + (element->name == "vertex" ? "vertex" : "item")
                       + " index " + number(item) + " of " + number(element->count);
    if (property)
        text += ", property " + shown(property->name);
    return text;
}

namespace {

// The largest rounding in three significant digits: "0.125", "1.49e-09".
std::string rounded(double value)
{
    char text[32];
    // to_chars writes no terminating null, so the string is cut at the end it returns.
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 3).ptr;
    return std::string(text, end);
}

// "they are" for all the values, "2 are" for some of them.
std::string subject(std::uint64_t n, bool all) { return all ? theyAre(n) : number(n) + ' ' + isOrAre(n); }

} // namespace

void BodyReader::warnAboutRounding()
{
    // The last two counters are merged in a copy and reported as one kind, with 6 values per
    // vertex.
    Rounding axes = rounding[2];
    axes.add(rounding[3]);
    const struct
    {
        Rounding r;
        const char* kind;
        std::uint64_t perVertex;
        const char* units;
    } kinds[3] = {{rounding[0], "position", 3, " in the file's units"}, {rounding[1], "normal", 3, ""},
                  {axes, "tangent axis", 6, ""}};
    const std::uint64_t vertices = cloud.surfels.size();
    for (const auto& [r, kind, perVertex, units] : kinds) {
        if (r.changed == 0)
            continue;
        // changed includes the overflowed values: 5 changed with 2 overflowed reads "3 are rounded
        // by up to ..., 2 are beyond float's range and become infinite".
        const std::uint64_t roundedOnly = r.changed - r.overflowed;
        const bool both = roundedOnly > 0 && r.overflowed > 0;
        std::string text = "has " + number(r.changed) + " of " + number(vertices * perVertex) + " " + kind
                           + " values that float cannot hold exactly: ";
        if (roundedOnly > 0)
            text += subject(roundedOnly, !both) + " rounded by up to " + rounded(r.largest) + units;
        if (both)
            text += ", ";
        if (r.overflowed > 0)
            text += subject(r.overflowed, !both) + " beyond float's range and "
                    + (r.overflowed == 1 ? "becomes" : "become") + " infinite";
        cloud.warnings.push_back(text);
    }
}

} // namespace ply
