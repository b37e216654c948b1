/*
 * Answers every read with a null object and an error naming the path.
 */
#include "PlyReader.h"

#include "Object.h"

std::unique_ptr<Object> readPly(const QString& path, QString& error, QString*)
{
    error = QStringLiteral("cannot read %1: reading PLY files is not available yet").arg(path);
    return nullptr;
}
