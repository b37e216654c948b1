/*
 * Parses the text header of a PLY file into a Header and checks its declared counts against the
 * size of the body. The reader peeks at the opening line to learn the file's line break, then
 * takes one line at a time and passes it to the handler for its keyword, until end_header leaves
 * the BlockReader at the first byte of the body. The first problem ends the parse with a message
 * in error, which must be empty at the start. The count check runs later on the finished header,
 * with arithmetic that saturates instead of wrapping.
 */
#include "PlyHeader.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace ply {

namespace {

// The header may be long (comments), but not without bound: a file that
// starts like PLY and never ends its header is not read to its end.
constexpr std::uint64_t maxHeaderBytes = 1 << 20;

// The views point into the characters of line, so they hold only while that string is unchanged;
// the next nextLine() overwrites it. A blank line gives an empty vector, so callers test empty()
// before using w[0].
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
        // Trailing blanks leave start at the end of the line, which must not add an empty word.
        if (i > start)
            result.push_back(line.substr(start, i - start));
    }
    return result;
}

using Words = std::vector<std::string_view>;

// Good for one header: sawFormat, unterminated and header.lines carry the progress from line to
// line and are not reset. header.lines counts the lines taken so far, so it is the number of the
// line in hand when a handler fails.
class HeaderReader
{
public:
    HeaderReader(BlockReader& in, Header& header, std::string& error) : in(in), header(header), error(error) {}

    bool read()
    {
        if (!startsWithPly())
            return false;
        std::string line;
        while (nextLine(line)) {
            const Words w = words(line);
            // A last line without a line break is where the file was cut,
            // unless it is the end_header line.
            if (unterminated && (w.empty() || w[0] != "end_header"))
                break;
            // w[1] is a view into line, so the pointer difference is the index where the text
            // begins. Spacing inside the text is kept, and a bare 'comment' gives an empty entry.
            if (!w.empty() && w[0] == "comment" && header.lines > 1)
                header.comments.emplace_back(w.size() > 1 ? line.substr(std::size_t(w[1].data() - line.data())) : "");
            if (header.lines == 1 || w.empty() || w[0] == "comment" || w[0] == "obj_info")
                continue;
            if (w[0] == "end_header")
                return endHeader(w);
            if (!keywordLine(line, w))
                return false;
        }
        return endedEarly();
    }

private:
    // The first line is "ply", blanks allowed after it. Its line break is
    // the header's: "\n", "\r\n", or "\r" alone as in old files.
    bool startsWithPly()
    {
        if (in.size() == 0)
            return fail("the file is empty, not a PLY file");
        // Gives NUL past the end of the file. data() is asked again after fill(), since a refill
        // may change where the buffered bytes lie.
        const auto byte = [&](std::size_t i) { return in.fill(i + 1) ? in.data()[i] : '\0'; };
        const auto notPly = [&] { return fail("not a PLY file: it does not start with the line 'ply'"); };
        if (byte(0) != 'p' || byte(1) != 'l' || byte(2) != 'y')
            return notPly();
        std::size_t i = 3;
        while (i < maxHeaderBytes && (byte(i) == ' ' || byte(i) == '\t'))
            ++i;
        const char end = byte(i);
        // A NUL from byte(i) is either a real character or the end of the file; available() > i
        // tells them apart. So 'plyx' is refused here, while a file of just 'ply' passes and fails
        // later for its missing end_header.
        if (end != '\n' && end != '\r' && in.available() > i) // or the file ends after "ply"
            return notPly();
        // With "\r\n" the lines are split at '\n' and take() drops the '\r'; only a '\r' without
        // '\n' after it becomes the separator. The first line decides this for the whole header.
        header.lineEnd = end == '\r' && byte(i + 1) != '\n' ? '\r' : '\n';
        return true;
    }

    // Needs at least one word in w; read() has already dealt with blank lines, comments, obj_info
    // and end_header.
    bool keywordLine(const std::string& line, const Words& w)
    {
        if (w[0] == "format")
            return formatLine(w);
        if (w[0] == "element")
            return elementLine(w);
        if (w[0] == "property")
            return propertyLine(w);
        return failAtLine("unknown header line " + shown(line));
    }

    bool formatLine(const Words& w)
    {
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
            return failAtLine("unknown format " + shown(w[1]) + " (known: ascii, binary_little_endian, binary_big_endian)");
        if (w[2] != "1.0" && w[2] != "1")
            return failAtLine("unknown PLY version " + shown(w[2]) + " (known: 1.0)");
        // endHeader() insists on this flag. The format line may stand anywhere between the first
        // line and end_header.
        sawFormat = true;
        return true;
    }

    bool elementLine(const Words& w)
    {
        if (w.size() != 3)
            return failAtLine("an element line must be 'element NAME COUNT'");
        Element next;
        next.name = std::string(w[1]);
        // Kept for messages given once the header has been read, such as those of countsFit().
        next.line = header.lines;
        // from_chars accepts no sign for an unsigned count: '-1' fails outright, '12x' stops at
        // the x and is caught by the end test, and a value above 2^64 - 1 is reported as out of
        // range.
        const auto [end, status] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), next.count);
        if (status == std::errc::result_out_of_range)
            return failAtLine("the count " + shown(w[2]) + " of element " + shown(w[1]) + " is too large");
        if (status != std::errc() || end != w[2].data() + w[2].size())
            return failAtLine("the count " + shown(w[2]) + " of element " + shown(w[1]) + " is not a whole number");
        header.elements.push_back(std::move(next));
        return true;
    }

    bool propertyLine(const Words& w)
    {
        if (header.elements.empty())
            return failAtLine("a property line before any element line");
        // A property belongs to the element line read most recently, so the order of the header's
        // lines matters.
        Element& element = header.elements.back();
        Property property;
        // A list has its count type in w[2] and its item type in w[3]; a plain property has its
        // type in w[1]. The word count must be checked before these are indexed.
        const bool isList = w.size() >= 2 && w[1] == "list";
        if (w.size() != (isList ? 5u : 3u))
            return failAtLine(isList ? "a list property line must be 'property list COUNT_TYPE ITEM_TYPE NAME'"
                                     : "a property line must be 'property TYPE NAME'");
        property.name = std::string(w.back());
        property.isList = isList;
        const std::string where = " (element " + shown(element.name) + ", property " + shown(property.name) + ")";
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
        element.properties.push_back(std::move(property));
        return true;
    }

    bool endHeader(const Words& w)
    {
        if (w.size() != 1)
            return failAtLine("the end_header line has more words");
        if (!sawFormat)
            return failAtLine("the header has no format line");
        // take() has consumed the end_header line with its line break, so the offset is the
        // header's length and the body can be read on from the same BlockReader.
        header.bytes = in.offset();
        return true;
    }

    // The file ended, failed or broke the size limit before end_header.
    bool endedEarly()
    {
        // nextLine() has already explained a header over the size limit; keep that message.
        if (!error.empty())
            return false;
        // The line that failed was never taken, so its number is one more than header.lines, and
        // its buffered part counts towards the byte position.
        if (!in.readError().empty())
            return fail("byte " + number(in.offset() + in.available()) + ", in header line " + number(header.lines + 1)
                        + ": read error: " + in.readError());
        return fail("the file ends at byte " + number(in.offset()) + ", in header line " + number(header.lines)
                    + ", before the end_header line");
    }

    // The next header line without its line break; false at the end of the
    // file or past the header's size limit (error says so).
    bool nextLine(std::string& line)
    {
        // Bytes already searched, counted from data(), so that a long line is not searched from
        // its start again after each refill.
        std::size_t scanned = 0;
        for (;;) {
            const std::size_t available = in.available();
            if (const void* found = std::memchr(in.data() + scanned, header.lineEnd, available - scanned)) {
                const std::size_t length = std::size_t(static_cast<const char*>(found) - in.data());
                take(line, length, length + 1);
                return true;
            }
            scanned = available;
            // Reached only when the buffered bytes hold no further line break, so complete lines
            // already in the buffer are still returned.
            if (in.offset() + available >= maxHeaderBytes) {
                ++header.lines;
                fail("header line " + number(header.lines) + ": the header is longer than " + number(maxHeaderBytes)
                     + " bytes without an end_header line");
                return false;
            }
            if (!in.fill(available + 1)) {
                // After a read error the partial line is not returned, since it could pass for a
                // complete end_header line.
                if (available == 0 || !in.readError().empty())
                    return false;
                take(line, available, available); // a last line without a line break
                unterminated = true;
                return true;
            }
        }
    }

    // length and consumed differ by the line break: for "ply\r\n" they are 4 and 5, and the '\r'
    // is then dropped from the copy. The copy must come before consume(), which moves data() past
    // the line.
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
    bool sawFormat = false;
    bool unterminated = false; // the last line read ends with the file
};

// Without saturation, 2^62 items of 12 bytes would wrap to 0 bytes and seem to fit in any file.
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

} // namespace

bool readHeader(BlockReader& in, Header& header, std::string& error) { return HeaderReader(in, header, error).read(); }

// Binary items have a fixed least size, and every ascii value takes at least
// two bytes (a digit and a separator).
bool countsFit(const Header& header, std::uint64_t bodyBytes, std::string& error)
{
    const bool ascii = header.format == Format::Ascii;
    std::uint64_t needed = 0;
    for (const Element& element : header.elements) {
        // A lower bound: a list counts as its count alone, as it may have no items.
        const std::uint64_t perItem = ascii ? 2 * element.properties.size() : element.minimumBytes();
        const std::uint64_t bytes = saturatingMultiply(element.count, perItem);
        const std::uint64_t total = saturatingAdd(needed, bytes);
        // The last ascii value may end with the file, without a separator.
        const std::uint64_t least = ascii && total > 0 ? total - 1 : total;
        // Ten ascii items of 3 values need 60 bytes, or 59 without the last separator, so a body
        // of 58 bytes is refused.
        if (least > bodyBytes) {
            // After an ascii element that fits only without its last separator, needed is one more
            // than bodyBytes, and the plain difference would wrap.
            const std::uint64_t leftForIt = bodyBytes > needed ? bodyBytes - needed : 0;
            error = "header line " + number(std::uint64_t(element.line)) + ": element " + shown(element.name) + " declares "
                    + counted(element.count, "item", "items") + " of "
                    + (ascii ? "at least " + counted(element.properties.size(), "value", "values") + " (2 bytes each)"
                             : counted(perItem, "byte", "bytes"))
                    + ", but only " + counted(leftForIt, "byte", "bytes") + " " + isOrAre(leftForIt)
                    + " left in the file for it: the file is truncated or the header's counts are wrong";
            return false;
        }
        needed = total;
    }
    return true;
}

} // namespace ply
