#pragma once

#include "BlockWrite.h"

#include <QString>
#include <QStringList>

class Object;

// Told the bytes written so far and the total, between blocks; returning
// false stops the write as cancelled.
using PlyWriteProgress = io::WriteProgress;

// Writes an object's surfels as binary little-endian PLY: one vertex element
// with the float properties x y z nx ny nz ux uy uz vx vy vz (position,
// normal, first and second tangent axis). Each comment becomes one header
// comment line.
//
// A regular file (or a new one) appears only when complete: the data goes to
// a temporary file in the same folder, synced in steps, that replaces the
// target at the end. "-", the standard output, FIFOs, sockets and character
// devices are written straight through; block devices and other nodes are
// refused (app/io). On failure or cancel returns false, says why in error
// (one line) and leaves any existing file as it was, with no temporary file left.
bool writePly(const QString& path, const Object& object, const QStringList& comments, QString& error,
              const PlyWriteProgress& progress = {});

// The text with line breaks and other control characters replaced by spaces,
// safe for one header line.
QString plyHeaderSafe(QString text);
