#include "PlyReader.h"

#include "CurrentWork.h"
#include "MemoryBudget.h"
#include "Object.h"
#include "PlyParser.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ply {

namespace {

// The file, read in the reader's large blocks without a second buffer.
// Each block read is reported to the host's current work (progress by
// bytes), and a cancel stops the reading there.
class FileSource : public PlyByteSource
{
public:
    explicit FileSource(QFile& file) : file(file), size(std::uint64_t(file.size())) {}
    std::int64_t read(char* destination, std::size_t n, std::string& error) override
    {
        // A short read is fine for the reader: pieces this size keep the
        // progress moving and a cancel near, also on a slow disk.
        constexpr std::size_t piece = std::size_t(8) << 20;
        n = std::min(n, piece);
        work::report(WorkPhase::Reading, done, size);
        if (work::stopped()) {
            error = "reading was cancelled";
            return -1;
        }
        const qint64 got = file.read(destination, qint64(n));
        if (got < 0)
            error = file.errorString().toStdString();
        else
            done += std::uint64_t(got);
        return got;
    }

private:
    QFile& file;
    std::uint64_t size;
    std::uint64_t done = 0;
};

// The name the header's first comment gives, or the file's name without its
// folder and without a final ".ply".
QString objectName(const QFileInfo& info, const std::vector<std::string>& comments)
{
    if (!comments.empty() && comments.front().rfind("object ", 0) == 0) {
        const QString named = QString::fromUtf8(comments.front().substr(7)).trimmed();
        if (!named.isEmpty())
            return named;
    }
    QString name = info.fileName();
    if (name.endsWith(QLatin1String(".ply"), Qt::CaseInsensitive) && name.size() > 4)
        name.chop(4);
    return name;
}

} // namespace

std::unique_ptr<Object> readPly(const QString& path, QString& error, QStringList* warnings, QStringList* comments)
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

    // A kernel file (under /proc or /sys) says its size is 0 whatever it holds.
    if (file.size() == 0) {
        char first = 0;
        if (file.peek(&first, 1) == 1) {
            error = QStringLiteral("cannot read %1: its size reads as 0 but it has content: a kernel file, not a PLY file")
                        .arg(path);
            return nullptr;
        }
    }
    FileSource source(file);
    PlyCloud cloud;
    std::string why;
    if (!parsePly(source, std::uint64_t(file.size()), usableMemory(availableMemoryBytes()), cloud, why)) {
        // A cancel stops the source; whatever the parser made of that, say so.
        error = QStringLiteral("cannot read %1: %2")
                    .arg(path, work::stopped() ? QStringLiteral("reading was cancelled") : QString::fromStdString(why));
        return nullptr;
    }

    auto object = std::make_unique<Object>(objectName(info, cloud.comments), SurfelInterface::BaseSurfel_PropertyDescriptor);
    SurfelCollection* surfels = object->getSurfelCollection();
    if (cloud.hasAxes)
        surfels->setPropertyDescriptor(SurfelInterface::BaseSurfel_PropertyDescriptor | SurfelInterface::TangentAxes, false);
    surfels->assign(std::move(cloud.surfels));
    if (warnings)
        for (const std::string& warning : cloud.warnings)
            warnings->append(path + QLatin1Char(' ') + QString::fromStdString(warning));
    if (comments) {
        comments->clear();
        for (const std::string& comment : cloud.comments)
            comments->append(QString::fromStdString(comment));
    }
    return object;
}

} // namespace ply
