#include "PlyReader.h"

#include "MemoryBudget.h"
#include "Object.h"
#include "PlyParser.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The file, read in the reader's large blocks without a second buffer.
class FileSource : public PlyByteSource
{
public:
    explicit FileSource(QFile& file) : file(file) {}
    std::int64_t read(char* destination, std::size_t n, std::string& error) override
    {
        const qint64 got = file.read(destination, qint64(n));
        if (got < 0)
            error = file.errorString().toStdString();
        return got;
    }

private:
    QFile& file;
};

// The file's name without its folder and without a final ".ply".
QString objectName(const QFileInfo& info)
{
    QString name = info.fileName();
    if (name.endsWith(QLatin1String(".ply"), Qt::CaseInsensitive) && name.size() > 4)
        name.chop(4);
    return name;
}

} // namespace

std::unique_ptr<Object> readPly(const QString& path, QString& error, QStringList* warnings)
{
    if (warnings)
        warnings->clear();
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QStringLiteral("cannot read %1: there is no such file").arg(path);
        return nullptr;
    }
    if (info.isDir()) {
        error = QStringLiteral("cannot read %1: it is a directory, not a PLY file").arg(path);
        return nullptr;
    }
    if (!info.isFile()) {
        error = QStringLiteral("cannot read %1: it is not a regular file").arg(path);
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return nullptr;
    }

    FileSource source(file);
    PlyCloud cloud;
    std::string why;
    if (!parsePly(source, std::uint64_t(file.size()), usableMemory(availableMemoryBytes()), cloud, why)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromStdString(why));
        return nullptr;
    }

    auto object = std::make_unique<Object>(objectName(info), SurfelInterface::BaseSurfel_PropertyDescriptor);
    SurfelCollection* surfels = object->getSurfelCollection();
    if (cloud.hasAxes)
        surfels->setPropertyDescriptor(SurfelInterface::BaseSurfel_PropertyDescriptor | SurfelInterface::TangentAxes, false);
    surfels->assign(std::move(cloud.surfels));
    if (warnings)
        for (const std::string& warning : cloud.warnings)
            warnings->append(path + QLatin1Char(' ') + QString::fromStdString(warning));
    return object;
}
