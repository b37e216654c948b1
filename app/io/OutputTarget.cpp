/*
 * Sorts an output path by what stat finds there and opens the kinds that are written straight
 * through. outputProblem and outputIsStream only look, so what the path names can still change
 * before openStream runs. "-" is accepted before any stat, and stat follows symbolic links, so a
 * link counts as what it points to.
 */
#include "OutputTarget.h"

#include "BlockWrite.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace io {

namespace {

bool sameNode(const struct stat& a, const struct stat& b)
{
    // An inode number is unique only within its device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isStandardOutputName(const QString& path)
{
    return path == QLatin1String("-");
}

// What the path names, when it exists.
bool statPath(const QString& path, struct stat& st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isStreamNode(const struct stat& st)
{
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

} // namespace

bool outputIsStream(const QString& path)
{
    struct stat st{};
    return isStandardOutputName(path) || (statPath(path, st) && isStreamNode(st));
}

QString outputProblem(const QString& path)
{
    if (isStandardOutputName(path))
        return {};
    struct stat st{};
    if (statPath(path, st)) {
        if (S_ISDIR(st.st_mode))
            return QStringLiteral("cannot write %1: it is a folder").arg(path);
        if (S_ISBLK(st.st_mode))
            return QStringLiteral("cannot write %1: it is a block device; genesor writes files, pipes, FIFOs, sockets and "
                                  "character devices only").arg(path);
        if (!S_ISREG(st.st_mode) && !isStreamNode(st))
            return QStringLiteral("cannot write %1: it is neither a file nor a pipe, FIFO, socket or character device").arg(path);
        return {};
    }
    // With nothing found at the path it would be a new file: "out/a.ply" needs the folder "out".
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("cannot write %1: the folder %2 does not exist").arg(path, folder);
    return {};
}

int openStream(const QString& path, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    // Zeroed, so that when statPath fails the type tests below are false and open reports the
    // error.
    struct stat target{}, out{};
    int fd = -1;
    // A path such as /dev/stdout can name the same node as descriptor 1 and is then duplicated
    // too. Closing the duplicate leaves the standard output open.
    if (isStandardOutputName(path) || (statPath(path, target) && fstat(STDOUT_FILENO, &out) == 0 && sameNode(target, out))) {
        fd = ::dup(STDOUT_FILENO); // also when it is a socket, which cannot be opened by name
    } else if (S_ISSOCK(target.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte stays free for the final zero, which address{} has already set: a sun_path of
        // 108 bytes takes names of up to 107.
        if (std::size_t(name.size()) >= sizeof address.sun_path) {
            error = QStringLiteral("cannot write %1: the socket's name is too long").arg(path);
            return -1;
        }
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // close may change errno, which the message below needs.
            const int why = errno;
            ::close(fd);
            fd = -1;
            errno = why;
        }
    } else {
        // Without blocking, so that a FIFO nobody reads is refused at once.
        fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENXIO && S_ISFIFO(target.st_mode)) {
            error = QStringLiteral("cannot write %1: no process has the FIFO open for reading").arg(path);
            return -1;
        }
        // Only the open should not block: writeAll counts EAGAIN as a failure, so a slow reader
        // would otherwise end the write.
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd < 0)
        error = failedWrite(path, errno, Sent::Failed);
    return fd;
}

} // namespace io
