#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class Object;

namespace ply {

// Reads a PLY point cloud (ascii, binary either endian) as a new object with
// the name its header gives as genesor writes it (its first comment "object
// NAME"), else named after the file; null with what and where in error.
// warnings gets a line per thing dropped or changed (no normals, skipped
// properties or elements, rounded values, trailing data); comments gets the
// header's comment lines without "comment ".
std::unique_ptr<Object> readPly(const QString& path, QString& error, QStringList* warnings = nullptr,
                                QStringList* comments = nullptr);

} // namespace ply
