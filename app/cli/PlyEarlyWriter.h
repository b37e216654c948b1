#pragma once

#include "PlyWriter.h"

#include <QString>
#include <QStringList>

#include <memory>

class Object;

namespace cli {

// writePly begun while the work under way still adds the object's surfels,
// so the disk writes beside the fill; what turns out not to be that object's
// file is written whole. The host's one fill watcher while it lives.
class PlyEarlyWriter
{
public:
    // The object will be called name; its file will carry comments.
    PlyEarlyWriter(const QString& path, const QString& name, const QStringList& comments);
    ~PlyEarlyWriter();
    PlyEarlyWriter(const PlyEarlyWriter&) = delete;
    PlyEarlyWriter& operator=(const PlyEarlyWriter&) = delete;

    // As writePly(path, object, comments, error, progress).
    bool write(const Object& object, QString& error, const ply::PlyWriteProgress& progress = {});

    class Stream;

private:
    QString path;
    QStringList comments;
    std::unique_ptr<Stream> stream;
};

} // namespace cli
