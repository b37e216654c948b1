#pragma once

#include <QString>

#include <memory>

class Object;

// Reads a PLY point cloud (ascii, binary little or big endian) as a new
// object named after the file. On failure returns null and says what is
// wrong and where in error. note, when given, receives remarks that are not
// errors (for instance that the file has no normals).
std::unique_ptr<Object> readPly(const QString& path, QString& error, QString* note = nullptr);
