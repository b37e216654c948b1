#include "FileReplacement.h"

#include "SignalExit.h"
#include "TestSeams.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>

namespace io {

namespace {

// Our temporary files older than this are left over from a run that was killed.
constexpr std::time_t staleSeconds = 24 * 60 * 60;

// Removes our temporary files in folder that a killed run left: regular
// files only, of this user, older than a day; a live writer's file is young.
void removeStaleTemporaries(const QByteArray& folder)
{
    DIR* dir = opendir(folder.constData());
    if (!dir)
        return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(dir)) {
        if (!isTemporaryName(QString::fromLocal8Bit(entry->d_name)))
            continue;
        struct stat st{};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == geteuid() && now - st.st_mtime > staleSeconds)
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

// A fresh name of our pattern in folder.
QByteArray temporaryName(const QByteArray& folder)
{
    static std::mt19937 random{std::random_device{}()};
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = ".genesor-";
    for (int i = 0; i < 6; ++i)
        name += letters[random() % (sizeof letters - 1)];
    return folder + '/' + name + ".tmp";
}

// Creates a new named temporary file in folder, remembered for the signal
// handlers. On failure name is empty: the last name tried may be another
// writer's file, which the clean-up must not remove.
int createNamedTemporary(const QByteArray& folder, mode_t mode, QByteArray& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryName(folder);
        rememberTemporary(name);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    const int why = errno;
    forgetTemporary();
    name.clear();
    errno = why;
    return -1;
}

// The data on the disk before the rename makes it the file.
bool syncData(int fd)
{
    if (testSeams().failFinalSync) {
        errno = EIO;
        return false;
    }
    return ::fdatasync(fd) == 0;
}

} // namespace

bool openTemporary(const QString& path, Temporary& t)
{
    // A symbolic link stays: the file it points to is replaced.
    const QFileInfo info(path);
    const QString resolved = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
    t.target = QFile::encodeName(resolved);
    t.folder = QFile::encodeName(QFileInfo(resolved).absolutePath());
    removeStaleTemporaries(t.folder);

    // A replaced file keeps its permissions; a new one gets the usual ones.
    struct stat existing{};
    const bool replacing = ::stat(t.target.constData(), &existing) == 0;
    const mode_t mode = replacing ? (existing.st_mode & 07777) : 0666;
    // An unnamed temporary file vanishes by itself if the process dies.
    if (!testSeams().namedTemporary)
        t.fd = ::open(t.folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (t.fd < 0)
        t.fd = createNamedTemporary(t.folder, mode, t.named);
    if (t.fd < 0)
        return false;
    if (replacing) {
        fchmod(t.fd, mode); // the umask does not narrow a replaced file's permissions
        if (fchown(t.fd, existing.st_uid, existing.st_gid) != 0) {
            // Only the owner's group may differ; the file stays ours then.
        }
    }
    return true;
}

void discardTemporary(Temporary& t)
{
    const int why = errno;
    if (t.fd >= 0)
        ::close(t.fd);
    t.fd = -1;
    if (!t.named.isEmpty())
        ::unlink(t.named.constData());
    t.named.clear();
    forgetTemporary();
    errno = why;
}

bool replaceWithTemporary(Temporary& t, bool synced)
{
    if (!synced && !syncData(t.fd))
        return false;
    if (t.named.isEmpty()) {
        // Give the unnamed file a name of our pattern, then rename it over
        // the target: the rename replaces it in one step.
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(t.fd);
        for (int attempt = 0; attempt < 100 && t.named.isEmpty(); ++attempt) {
            QByteArray candidate = temporaryName(t.folder);
            rememberTemporary(candidate);
            if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, candidate.constData(), AT_SYMLINK_FOLLOW) == 0)
                t.named = candidate;
            else if (errno != EEXIST)
                return false;
        }
        if (t.named.isEmpty()) {
            errno = EEXIST;
            return false;
        }
    }
    if (::rename(t.named.constData(), t.target.constData()) != 0)
        return false;
    t.named.clear();
    forgetTemporary();
    ::close(t.fd);
    t.fd = -1;
    // The new name itself survives a crash once the folder is synced.
    const int folderFd = ::open(t.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

bool completeTemporary(const QString& path, Temporary& t, BlockSource& bytes, const WriteProgress& progress,
                       std::uint64_t offset, QString& error, bool synced)
{
    const Sent sent = sendBlocks(t.fd, bytes, true, progress, offset);
    if (sent == Sent::Done && replaceWithTemporary(t, synced))
        return true;
    const int why = errno;
    discardTemporary(t);
    error = failedWrite(path, why, sent == Sent::Done ? Sent::Failed : sent);
    return false;
}

bool replaceFile(const QString& path, BlockSource& bytes, QString& error, const WriteProgress& progress)
{
    const RemoveTemporaryOnSignal cleanup;
    Temporary temporary;
    if (!openTemporary(path, temporary)) {
        const int why = errno;
        discardTemporary(temporary);
        error = failedWrite(path, why, Sent::Failed);
        return false;
    }
    return completeTemporary(path, temporary, bytes, progress, 0, error);
}

bool isTemporaryName(const QString& fileName)
{
    if (fileName.size() != 19 || !fileName.startsWith(QLatin1String(".genesor-")) || !fileName.endsWith(QLatin1String(".tmp")))
        return false;
    for (int i = 9; i < 15; ++i)
        if (!(fileName[i].isLetterOrNumber() && fileName[i].unicode() < 128))
            return false;
    return true;
}

} // namespace io
