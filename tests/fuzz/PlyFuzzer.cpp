// Feeds arbitrary bytes to the PLY reader. Besides the sanitizers' checks it
// stops on a broken promise: a failure leaves no surfels and no warnings and
// says why in one line, a success has no error and warnings of one line
// each, and reading the same bytes in tiny pieces gives the same result,
// warnings included, as reading them in large blocks.
#include "PlyParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Hands out at most seven bytes per read, so that every value and word of the
// file straddles the reader's blocks somewhere.
class TrickleSource : public ply::PlyByteSource
{
public:
    TrickleSource(const char* data, std::size_t size) : memory(data, size) {}
    std::int64_t read(char* destination, std::size_t n, std::string& error) override
    {
        return memory.read(destination, n < 7 ? n : 7, error);
    }

private:
    ply::PlyMemorySource memory;
};

void check(bool promise)
{
    if (!promise)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    constexpr std::uint64_t memoryLimit = 64 << 20;

    ply::PlyMemorySource whole(bytes, size);
    ply::PlyCloud cloud;
    std::string error;
    const bool ok = ply::parsePly(whole, size, memoryLimit, cloud, error);
    check(ok == error.empty());
    check(ok || (cloud.surfels.empty() && cloud.warnings.empty()));
    check(error.find('\n') == std::string::npos);
    for (const std::string& warning : cloud.warnings)
        check(!warning.empty() && warning.find('\n') == std::string::npos);

    TrickleSource trickle(bytes, size);
    ply::PlyCloud again;
    std::string againError;
    check(ply::parsePly(trickle, size, memoryLimit, again, againError) == ok);
    check(againError == error);
    check(again.surfels.size() == cloud.surfels.size());
    check(again.hasNormals == cloud.hasNormals && again.hasAxes == cloud.hasAxes);
    check(again.warnings == cloud.warnings);
    check(cloud.surfels.empty()
          || std::memcmp(again.surfels.data(), cloud.surfels.data(), cloud.surfels.size() * sizeof(SurfelRecord)) == 0);
    return 0;
}
