#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class Object;

// Told the bytes written so far and the total, between blocks; returning
// false stops the write as cancelled.
using PlyWriteProgress = std::function<bool(std::uint64_t written, std::uint64_t total)>;

// Writes an object's surfels as binary little-endian PLY: one vertex element
// with the float properties x y z nx ny nz ux uy uz vx vy vz (position,
// normal, first and second tangent axis). Each comment becomes one header
// comment line.
//
// A regular file (or a new one) appears only when complete: the data goes to
// a temporary file in the same folder, synced in steps, that replaces the
// target at the end. "-", the standard output, FIFOs, sockets and character
// devices are written straight through; block devices and other nodes are
// refused. On failure or cancel returns false, says why in error (one line)
// and leaves any existing file as it was, with no temporary file left.
bool writePly(const QString& path, const Object& object, const QStringList& comments, QString& error,
              const PlyWriteProgress& progress = {});

// writePly for the object that the work under way is making, begun while
// the work still adds its surfels: from the first reserve of an empty
// collection on, the surfels that are complete go to the temporary file in
// blocks, on a thread of the program's own, so that the disk writes while
// the rest are being made. write() then finishes the file, or, when what was
// written is not that object's file after all (another name, count or
// collection, surfels changed or moved, a failed block), writes it whole as
// writePly does. Regular files only; for others write() is writePly. One at
// a time: it is the host's one fill watcher while it lives.
class PlyEarlyWriter
{
public:
    // The object will be called name; its file will carry comments.
    PlyEarlyWriter(const QString& path, const QString& name, const QStringList& comments);
    ~PlyEarlyWriter();
    PlyEarlyWriter(const PlyEarlyWriter&) = delete;
    PlyEarlyWriter& operator=(const PlyEarlyWriter&) = delete;

    // As writePly(path, object, comments, error, progress).
    bool write(const Object& object, QString& error, const PlyWriteProgress& progress = {});

    class Stream;

private:
    QString path;
    QStringList comments;
    std::unique_ptr<Stream> stream;
};

// Why path cannot be written at all (a folder, a block device, a missing
// folder), or an empty string; checked before long work starts.
QString plyOutputProblem(const QString& path);

// True when path is written straight through rather than replaced: "-", the
// standard output, a FIFO, socket or character device.
bool plyOutputIsStream(const QString& path);

// Removes the named temporary file of a write in progress, if any. Safe to
// call from a signal handler.
void removePlyTemporaryFile();

// The name pattern of the writer's own temporary files: ".genesor-XXXXXX.tmp".
bool isPlyTemporaryName(const QString& fileName);

// The text with line breaks and other control characters replaced by spaces,
// safe for one header line.
QString plyHeaderSafe(QString text);
