#pragma once

#include "BlockWrite.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Durable replacement of a file: the data goes to a temporary file in the
// target's folder, synced, then renamed over the target, and the folder is
// synced. Until then the old file stays as it was; a failure leaves no
// temporary file behind.

namespace io {

// A temporary file in the target's folder that replaces the target once complete.
struct Temporary
{
    QByteArray target, folder, named;
    int fd = -1;
};

// Creates the temporary file for path: unnamed where the file system allows,
// with the permissions and owner of the file it will replace, and removes
// stale temporary files of ours in that folder. errno on failure.
bool openTemporary(const QString& path, Temporary& t);

// Closes and removes the temporary file; errno is kept.
void discardTemporary(Temporary& t);

// Syncs the complete temporary file, unless it is synced already, and
// renames it over the target, then syncs the folder. errno on failure, with
// the temporary file left to discard.
bool replaceWithTemporary(Temporary& t, bool synced);

// Writes the blocks from offset on to the temporary file and puts it in
// place of path's file; on failure or cancel removes it and says why in
// error. synced: the whole file is written and synced already.
bool completeTemporary(const QString& path, Temporary& t, BlockSource& bytes, const WriteProgress& progress,
                       std::uint64_t offset, QString& error, bool synced = false);

// Writes bytes to path's file through a temporary file, as above.
bool replaceFile(const QString& path, BlockSource& bytes, QString& error, const WriteProgress& progress);

// The name pattern of our own temporary files: ".genesor-XXXXXX.tmp".
bool isTemporaryName(const QString& fileName);

} // namespace io
