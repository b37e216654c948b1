#pragma once

#include <QString>

// Where output goes: a regular file (or a new one), replaced whole once
// complete, or a stream written straight through: "-", the standard output,
// a FIFO, socket or character device. Block devices and other nodes are
// refused.

namespace io {

// Why path cannot be written at all (a folder, a block device, a missing
// folder), or an empty string; checked before long work starts.
QString outputProblem(const QString& path);

// True when path is written straight through rather than replaced.
bool outputIsStream(const QString& path);

// Opens the stream that path names for writing, or -1 with error set.
int openStream(const QString& path, QString& error);

} // namespace io
