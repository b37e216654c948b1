/*
 * Reads the body of an ascii PLY file word by word, in the order of the header's elements, and
 * stores the vertex values that have a slot in cloud.surfels, which must already hold a record for
 * each vertex. A value takes one word from nextToken, which is parsed and then stored or dropped.
 * Line ends separate words like any blank; beyond that they serve only the line numbers and the
 * count of spare rows. The first missing or malformed value ends the whole read through false
 * returns, and place tells the message where it was.
 */
#include "PlyBody.h"

#include <charconv>
#include <string_view>

namespace ply {

namespace {

// No number in an ascii file needs more characters than this.
constexpr std::size_t maxTokenBytes = 4096;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

// std::from_chars accepts a minus sign but no plus, so a leading plus is removed: "+7" becomes
// "7". "+-7" keeps its plus and fails to parse, where removing it would let the word pass as -7.
std::string_view withoutPlus(std::string_view token)
{
    if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+')
        token.remove_prefix(1);
    return token;
}

template <typename T>
bool parseWhole(std::string_view token, T& value)
{
    const auto [end, status] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The word has to be used up to its last character: from_chars alone reads "12abc" as 12 and
    // reports success.
    return status == std::errc() && end == token.data() + token.size();
}

// A whole number in the range of the integer type.
bool parseInteger(Type type, std::string_view token, std::int64_t& value)
{
    if (!parseWhole(withoutPlus(token), value))
        return false;
    // The word was parsed in 64 bits, so one too large for its type is caught by the bounds: "256"
    // for UInt8 is above 255. low stays 0 for the unsigned types, which refuses "-1".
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

class AsciiBodyReader : public BodyReader
{
public:
    using BodyReader::BodyReader;

    bool read()
    {
        lineEnd = header.lineEnd;
        line = std::uint64_t(header.lines) + 1;
        tokenLine = std::uint64_t(header.lines);
        for (const Element& element : header.elements) {
            place = {&element, 0, nullptr};
            if (element.properties.empty())
                continue;
            const bool isVertex = element.name == "vertex";
            // place.item is the loop counter itself, so a message from any depth names the current
            // item.
            for (place.item = 0; place.item < element.count; ++place.item)
                if (!readItem(element, isVertex ? &cloud.surfels[std::size_t(place.item)] : nullptr))
                    return false;
        }
        warnAboutRounding();
        return skipSpareRows();
    }

private:
    // One item's values; those of a vertex that have a slot go to record.
    bool readItem(const Element& element, SurfelRecord* record)
    {
        for (std::size_t p = 0; p < element.properties.size(); ++p) {
            const Property& property = element.properties[p];
            place.property = &property;
            // slotOfProperty describes the vertex's properties, so it is consulted only when there
            // is a record. A list is skipped even in a vertex.
            const int s = record ? layout.slotOfProperty[p] : -1;
            const bool ok = property.isList ? skipList(property)
                            : s >= 0        ? readValue(property.type, *record, s)
                                            : skipValue(property.type);
            if (!ok)
                return false;
        }
        place.property = nullptr;
        return true;
    }

    // The next whitespace-separated word; false at the end of the file. The
    // word stays valid until the next call.
    bool nextToken(std::string_view& token)
    {
        for (;;) {
            // The loop comes back here when a run of blanks reaches the end of the buffer, and
            // gives up only when no byte is left.
            if (!in.fill(1))
                return false;
            const char* p = in.data();
            const std::size_t n = in.available();
            std::size_t i = 0;
            while (i < n && isSpace(p[i]))
                line += p[i++] == lineEnd;
            in.consume(i);
            if (i < n)
                break;
        }
        tokenLine = line;
        std::size_t length = 0;
        // fill(length + 1) asks for one byte beyond the word so far, to see whether it goes on
        // past the end of the buffer. With "12" as the last buffered bytes, length is 2 and
        // fill(3) fetches the next byte; if there is none, the word is "12". The fill may move or
        // enlarge the buffer, so p is fetched again in each round and only length is carried over.
        for (;;) {
            const char* p = in.data();
            const std::size_t n = in.available();
            while (length < n && !isSpace(p[length]))
                ++length;
            if (length < n || length > maxTokenBytes || !in.fill(length + 1))
                break; // the word ends here, is too long, or ends with the file
        }
        if (length > maxTokenBytes)
            return fail("line " + number(line) + " (" + place.describe() + "): a value longer than "
                        + number(maxTokenBytes) + " characters");
        // The view is taken after the last fill; consume only advances the read position and
        // leaves the bytes where they are.
        token = std::string_view(in.data(), length);
        in.consume(length);
        return true;
    }

    // nextToken returns false both for an overlong word and at the end of the data. The first has
    // set error already and keeps its message; for the second, readError tells a failed read from
    // a file that ended. The line given is that of the last word found, as line has moved on over
    // trailing blank lines.
    bool missingValue()
    {
        if (!error.empty())
            return false;
        const std::string why = in.readError();
        return fail("line " + number(tokenLine) + " (" + place.describe() + "): "
                    + (why.empty() ? "the file ends here: it is truncated or the header's counts are wrong"
                                   : "read error: " + why));
    }

    bool badValue(std::string_view token, const std::string& expected)
    {
        return fail("line " + number(line) + " (" + place.describe() + "): " + shown(token) + " is not " + expected);
    }

    // A value of the given type for slot s of record.
    bool readValue(Type type, SurfelRecord& record, int s)
    {
        std::string_view token;
        if (!nextToken(token))
            return missingValue();
        float& value = slot(record, s);
        if (!isFloating(type)) {
            std::int64_t whole = 0;
            if (!parseInteger(type, token, whole))
                return badValue(token, std::string("a whole number of type ") + typeName(type));
            // A double holds every 32-bit integer exactly, so only the step to float can change
            // the value: float has no 16777217, for example.
            value = narrow(double(whole), roundingOf(s));
            return true;
        }
        const std::string_view digits = withoutPlus(token);
        // Parsing straight to float rounds once. A word outside float's range, such as 1e39, fails
        // here and is parsed again as a double, so that narrow can record it for the warning.
        if (type == Type::Float32 && parseWhole(digits, value))
            return true; // a float as written
        double wide = 0;
        if (!parseWhole(digits, wide))
            return badValue(token, "a number in the range of a double");
        value = narrow(wide, roundingOf(s));
        return true;
    }

    bool skipValue(Type type)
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
        if (!parseInteger(type, token, value))
            return badValue(token, std::string("a whole number of type ") + typeName(type));
        return true;
    }

    bool skipList(const Property& property)
    {
        std::string_view token;
        if (!nextToken(token))
            return missingValue();
        // A signed count type lets a negative number through parseInteger, hence the separate test
        // for it.
        std::int64_t items = 0;
        if (!parseInteger(property.countType, token, items) || items < 0)
            return badValue(token, std::string("a list count of type ") + typeName(property.countType));
        // Each item needs a word of its own, so a count far too large stops at the end of the
        // file.
        for (std::int64_t i = 0; i < items; ++i)
            if (!skipValue(property.type))
                return false;
        return true;
    }

    // Whatever follows the last element is ignored: counts the rows that
    // hold more than blanks, to the end of the file, for the warning.
    bool skipSpareRows()
    {
        std::uint64_t rows = 0, firstRow = 0;
        bool inRow = false;
        while (in.fill(1)) {
            const char* p = in.data();
            const std::size_t n = in.available();
            // A row is counted at its line end, if it held more than blanks. With '\n' as line
            // end, "7 8\n\n9" gives one row at the first line end, none for the blank line, and
            // one after the loop for the 9, which has no line end. Values left over on the line of
            // the last word count as a row too.
            for (std::size_t i = 0; i < n; ++i) {
                if (p[i] == lineEnd) {
                    rows += inRow;
                    inRow = false;
                    ++line;
                } else if (!inRow && !isSpace(p[i])) {
                    inRow = true;
                    firstRow = rows == 0 ? line : firstRow;
                }
            }
            in.consume(n);
        }
        rows += inRow;
        // fill also returns false when a read fails, so the rows are reported only once that is
        // ruled out.
        if (!in.readError().empty())
            return fail("line " + number(line) + ": read error: " + in.readError());
        if (rows > 0)
            cloud.warnings.push_back("has " + counted(rows, "row", "rows")
                                     + " after the last element that the header declares, from line " + number(firstRow)
                                     + ": " + theyAre(rows) + " ignored");
        return true;
    }

    char lineEnd = '\n';
    std::uint64_t line = 0;      // where the reader is
    std::uint64_t tokenLine = 0; // where the last word was
};

} // namespace

bool readAsciiBody(BlockReader& in, const Header& header, const VertexLayout& layout, PlyCloud& cloud,
                   std::string& error)
{
    return AsciiBodyReader(in, header, layout, cloud, error).read();
}

} // namespace ply
