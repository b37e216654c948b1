#pragma once

#include "BlockWrite.h"

#include <QString>
#include <QStringList>

class Object;

namespace ply {

// Told the bytes written so far and the total, between blocks; returning
// false stops the write as cancelled.
using PlyWriteProgress = io::WriteProgress;

// Writes an object's surfels as binary little-endian PLY (x y z nx ny nz ux uy
// uz vx vy vz, each comment a header line) to a file, replaced only once
// complete, or a stream (io/OutputTarget.h); false with one line in error.
bool writePly(const QString& path, const Object& object, const QStringList& comments, QString& error,
              const PlyWriteProgress& progress = {});

// The text with line breaks and other control characters replaced by spaces,
// safe for one header line.
QString plyHeaderSafe(QString text);

} // namespace ply
