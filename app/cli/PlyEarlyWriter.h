#pragma once

#include "PlyWriter.h"

#include <QString>
#include <QStringList>

#include <memory>

class Object;

namespace cli {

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

} // namespace cli
