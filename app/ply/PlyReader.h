#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class Object;

// Reads a PLY point cloud (ascii, binary little or big endian) as a new
// object named after the file. On failure returns null and says what is
// wrong and where in error. warnings, when given, receives one line, naming
// the file, for each thing dropped or changed on the way (no normals,
// skipped properties and elements, rounded values, ignored trailing data).
std::unique_ptr<Object> readPly(const QString& path, QString& error, QStringList* warnings = nullptr);
