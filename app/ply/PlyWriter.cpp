#include "PlyWriter.h"

#include "Object.h"

#include <QFileInfo>
#include <QSaveFile>

#include <bit>
#include <cstring>
#include <vector>

QString plyHeaderSafe(QString text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

namespace {
// Writes the surfels as little-endian floats, byte-swapping on big-endian hosts.
bool writeBody(QSaveFile& file, const SurfelCollection& surfels)
{
    const auto bytes = qint64(surfels.getNofSurfels()) * qint64(sizeof(SurfelRecord));
    if constexpr (std::endian::native == std::endian::little) {
        return bytes == 0 || file.write(reinterpret_cast<const char*>(surfels.data()), bytes) == bytes;
    } else {
        std::vector<char> chunk(sizeof(SurfelRecord));
        for (int i = 0; i < surfels.getNofSurfels(); ++i) {
            std::memcpy(chunk.data(), &surfels.at(i), sizeof(SurfelRecord));
            for (std::size_t f = 0; f < chunk.size(); f += 4) {
                std::swap(chunk[f], chunk[f + 3]);
                std::swap(chunk[f + 1], chunk[f + 2]);
            }
            if (file.write(chunk.data(), qint64(chunk.size())) != qint64(chunk.size()))
                return false;
        }
        return true;
    }
}
} // namespace

bool writePly(const QString& path, const Object& object, const QStringList& comments, QString& error)
{
    if (QFileInfo(path).isDir()) {
        error = QStringLiteral("cannot write %1: it is a directory").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const SurfelCollection& surfels = *object.getSurfelCollection();
    QByteArray header = "ply\nformat binary_little_endian 1.0\n";
    header += "comment object " + plyHeaderSafe(object.getName()).toUtf8() + '\n';
    for (const QString& comment : comments)
        header += "comment " + plyHeaderSafe(comment).toUtf8() + '\n';
    header += "element vertex " + QByteArray::number(surfels.getNofSurfels()) + '\n';
    for (const char* property : {"x", "y", "z", "nx", "ny", "nz", "ux", "uy", "uz", "vx", "vy", "vz"})
        header += QByteArray("property float ") + property + '\n';
    header += "end_header\n";

    if (file.write(header) != header.size() || !writeBody(file, surfels) || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
