#pragma once

#include "PlyBlockReader.h"
#include "PlyFormat.h"

#include <cstdint>
#include <string>

namespace ply {

// Reads the header up to and including its end_header line. On failure
// returns false and says in error what is wrong and on which header line.
bool readHeader(BlockReader& in, Header& header, std::string& error);

// Checks the header's counts against the bodyBytes that follow the header,
// before anything is allocated; false with error when they cannot fit.
bool countsFit(const Header& header, std::uint64_t bodyBytes, std::string& error);

} // namespace ply
