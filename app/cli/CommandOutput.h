#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>
#include <optional>

class Object;

namespace cli {

// An option where a value should be: "--name", "-o". "-" (the standard
// output) and negative numbers are values.
bool looksLikeOption(const QString& argument);

// Takes --progress and --no-progress (true), which set progress, or leaves
// argument (false): the progress line, else on a terminal only.
bool takeProgressFlag(const QString& argument, std::optional<bool>& progress);

// Splits "--name=value" into option "--name" and value (true); leaves any
// other option as it is (false).
bool splitInlineValue(QString& option, QString& value);

// Before any work on a command that writes path: refuses a target that can
// never be written (one line on err, false), tells whether path is a stream
// written straight through, and from then on lets SIGINT and SIGTERM end the
// run with one line, the old output as it was.
bool prepareOutput(const QString& path, std::FILE* err, bool& streamOutput);

// Reports a write's progress to the host's current work; never cancels.
bool reportWriting(std::uint64_t done, std::uint64_t total);

// The success line "NAME: N surfels -> PATH", on err when the output is a
// stream (it must not be mixed with the data), and a warning for no surfels.
void reportWritten(const Object& object, const QString& path, bool streamOutput, std::FILE* out, std::FILE* err);

} // namespace cli
