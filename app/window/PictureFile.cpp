#include "PictureFile.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include <sys/stat.h>

QString pictureOutputProblem(const QString& path)
{
    const QFileInfo target(path);
    if (!target.absoluteDir().exists())
        return QStringLiteral("cannot write %1: the folder %2 does not exist").arg(path, target.absolutePath());
    // stat, not QFileInfo: a device or a FIFO must be seen as what it is. A
    // symbolic link is followed, as QSaveFile follows it to replace what it
    // names, so a link to a FIFO or a device is refused like the node itself.
    struct stat status {};
    if (stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return QStringLiteral("cannot write %1: it is %2, not a regular file, and a picture never replaces it")
            .arg(path, S_ISDIR(status.st_mode) ? QStringLiteral("a folder") : QStringLiteral("a device, FIFO or socket"));
    return {};
}

bool writePicture(const QString& path, const QImage& image, QString& error)
{
    error = pictureOutputProblem(path);
    if (!error.isEmpty())
        return false;
    QSaveFile file(path);
    QImageWriter writer(&file, "png");
    if (!file.open(QIODevice::WriteOnly) || !writer.write(image) || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2")
                    .arg(path, file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString());
        return false;
    }
    return true;
}
