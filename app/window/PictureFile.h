#pragma once

#include <QString>

class QImage;

// Why a picture cannot be written to path, or an empty string: its folder is
// missing, or path names (after any symbolic links) something that is not a
// regular file (a folder, a device, a FIFO), which a picture must never replace.
QString pictureOutputProblem(const QString& path);

// Writes image as PNG to path. The picture replaces the file only once it is
// complete; on failure returns false, says why in error (one line) and leaves
// any existing file as it was.
bool writePicture(const QString& path, const QImage& image, QString& error);
