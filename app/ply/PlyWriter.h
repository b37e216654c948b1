#pragma once

#include <QString>
#include <QStringList>

class Object;

// Writes an object's surfels as binary little-endian PLY: one vertex element
// with the float properties x y z nx ny nz ux uy uz vx vy vz (position,
// normal, first and second tangent axis). Each comment becomes one header
// comment line. The file appears only when complete: the data goes to a
// temporary file that replaces the target at the end. On failure returns
// false, says why in error and leaves any existing file as it was.
bool writePly(const QString& path, const Object& object, const QStringList& comments, QString& error);

// The text with line breaks and other control characters replaced by spaces,
// safe for one header line.
QString plyHeaderSafe(QString text);
