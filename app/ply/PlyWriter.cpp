#include "PlyWriter.h"

#include "CurrentWork.h"
#include "Object.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

QString plyHeaderSafe(QString text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

namespace {

// Data goes out in blocks of this size: progress and cancel are checked and
// the disk is asked to write back between blocks, so the final sync is short.
constexpr std::size_t blockBytes = std::size_t(8) << 20;
// The early write follows the fill in steps, each handed to the disk as soon
// as it is written and synced by the next sync that starts: the device's
// flush, the slow part of a durable write, then runs beside the fill instead
// of all after it, and the final sync has only the last steps left. A step
// is a sixteenth of the file, from 256 KiB to 1 MiB: the disk then starts
// early in the fill of a file of a few MB too (for 1.2 MB, 0.8 ms less after
// the last surfel than with steps of 1 MiB), and a large file takes few
// syncs. A file of 1 MiB or less is written whole at the end, which here
// costs less than the threads (for 0.3 MB, 1.7 ms against 2.3).
// The syncs run on a thread of their own, beside the writes: a flush took as
// long again as the writes before it, and the steps that came in meanwhile
// waited for it. When the device falls behind, one sync covers every step
// written since the last, and the writes stay at most the size below ahead of
// the syncs, so that a slow disk pays for few syncs and a stop waits for one
// of them at most.
constexpr std::size_t earlyStepMostBytes = std::size_t(1) << 20;
constexpr std::size_t earlyStepLeastBytes = earlyStepMostBytes / 4;
constexpr std::size_t earlySyncMostBytes = std::size_t(64) << 20;
// Our temporary files older than this are left over from a run that was killed.
constexpr std::time_t staleSeconds = 24 * 60 * 60;

// The named temporary file of the write in progress, for the signal handlers.
char temporaryPath[4096];
volatile std::sig_atomic_t temporaryNamed = 0;

void rememberTemporary(const QByteArray& path)
{
    temporaryNamed = 0;
    if (std::size_t(path.size()) < sizeof temporaryPath) {
        std::memcpy(temporaryPath, path.constData(), std::size_t(path.size()) + 1);
        temporaryNamed = 1;
    }
}

void forgetTemporary()
{
    temporaryNamed = 0;
}

// A write never dies by a signal: a file-size limit makes write() fail with
// EFBIG, a closed pipe with EPIPE.
void ignoreWriteSignals()
{
    static const bool once = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)once;
}

// While a named temporary file exists, SIGINT and SIGTERM remove it before
// the default action ends the process; a program's own handlers stay.
void removeThenDie(int signalNumber)
{
    removePlyTemporaryFile();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

class SignalCleanup
{
public:
    SignalCleanup()
    {
        for (int i = 0; i < 2; ++i) {
            struct sigaction action{};
            action.sa_handler = removeThenDie;
            sigemptyset(&action.sa_mask);
            sigaction(handledSignals[i], nullptr, &previous[i]);
            installed[i] = previous[i].sa_handler == SIG_DFL && sigaction(handledSignals[i], &action, nullptr) == 0;
        }
    }
    ~SignalCleanup()
    {
        for (int i = 0; i < 2; ++i)
            if (installed[i])
                sigaction(handledSignals[i], &previous[i], nullptr);
    }
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

private:
    static constexpr int handledSignals[2] = {SIGINT, SIGTERM};
    struct sigaction previous[2]{};
    bool installed[2] = {false, false};
};

// One line for a failed system call.
QString describe(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("no space left on device");
    case EFBIG:
        return QStringLiteral("the file would exceed the file-size limit (ulimit -f)");
    case EDQUOT:
        return QStringLiteral("the disk quota is exceeded");
    case EPIPE:
        return QStringLiteral("the reading end of the pipe was closed");
    default: {
        QString text = QString::fromLocal8Bit(std::strerror(error));
        if (!text.isEmpty())
            text[0] = text[0].toLower();
        return text;
    }
    }
}

bool sameNode(const struct stat& a, const struct stat& b)
{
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

QString testSetting(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// Writes all of data, retrying after interruptions; errno is set on failure.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The header, then the surfels as little-endian floats (byte-swapped on
// big-endian hosts), handed out in blocks.
class PlyBytes
{
public:
    PlyBytes(const Object& object, const QStringList& comments)
        : PlyBytes(*object.getSurfelCollection(), object.getName(), comments, object.getSurfelCollection()->getNofSurfels())
    {
    }
    // The file that an object of that name and count surfels will give.
    PlyBytes(const SurfelCollection& surfels_, const QString& name, const QStringList& comments, int count)
        : surfels(surfels_)
    {
        header = "ply\nformat binary_little_endian 1.0\n";
        header += "comment object " + plyHeaderSafe(name).toUtf8() + '\n';
        for (const QString& comment : comments)
            header += "comment " + plyHeaderSafe(comment).toUtf8() + '\n';
        header += "element vertex " + QByteArray::number(count) + '\n';
        for (const char* property : {"x", "y", "z", "nx", "ny", "nz", "ux", "uy", "uz", "vx", "vy", "vz"})
            header += QByteArray("property float ") + property + '\n';
        header += "end_header\n";
        bodyBytes = std::uint64_t(count) * sizeof(SurfelRecord);
    }
    std::uint64_t total() const { return std::uint64_t(header.size()) + bodyBytes; }
    const QByteArray& headerBytes() const { return header; }

    // The next block starting at offset, or an empty span at the end.
    std::pair<const char*, std::size_t> block(std::uint64_t offset)
    {
        const auto headerSize = std::uint64_t(header.size());
        if (offset < headerSize)
            return {header.constData() + offset, std::size_t(headerSize - offset)};
        const std::uint64_t at = offset - headerSize;
        const auto size = std::size_t(std::min<std::uint64_t>(blockBytes, bodyBytes - at));
        const char* body = reinterpret_cast<const char*>(surfels.data());
        if constexpr (std::endian::native == std::endian::little) {
            return {body + at, size};
        } else {
            swapped.assign(body + at, body + at + size);
            for (std::size_t f = 0; f + 3 < swapped.size(); f += 4) {
                std::swap(swapped[f], swapped[f + 3]);
                std::swap(swapped[f + 1], swapped[f + 2]);
            }
            return {swapped.data(), size};
        }
    }

private:
    const SurfelCollection& surfels;
    QByteArray header;
    std::uint64_t bodyBytes = 0;
    std::vector<char> swapped;
};

enum class Sent { Done, Failed, Cancelled };

// Sends the blocks from offset on to fd, up to end (the whole file by
// default); on a regular file each block is handed to the disk as soon as it
// is written and the one before is waited for.
Sent sendAll(int fd, PlyBytes& bytes, bool regularFile, const PlyWriteProgress& progress, std::uint64_t offset = 0,
             std::uint64_t end = ~std::uint64_t(0))
{
    const std::uint64_t total = bytes.total();
    end = std::min(end, total);
    const QString raiseAfterBlock = testSetting("GENESOR_TEST_SIGNAL_AFTER_FIRST_BLOCK");
    std::uint64_t previousStart = offset;
    if (progress && !progress(offset, total))
        return Sent::Cancelled;
    while (offset < end) {
        auto [data, size] = bytes.block(offset);
        size = std::size_t(std::min<std::uint64_t>(size, end - offset));
        if (!writeAll(fd, data, size))
            return Sent::Failed;
        if (regularFile) {
            sync_file_range(fd, off64_t(offset), off64_t(size), SYNC_FILE_RANGE_WRITE);
            if (offset > previousStart)
                sync_file_range(fd, off64_t(previousStart), off64_t(offset - previousStart),
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            previousStart = offset;
        }
        offset += size;
        if (!raiseAfterBlock.isEmpty()) // a test's stand-in for Ctrl-C or kill in the middle of a write
            std::raise(raiseAfterBlock == QLatin1String("TERM") ? SIGTERM : SIGINT);
        if (progress && !progress(offset, total))
            return Sent::Cancelled;
    }
    return Sent::Done;
}

// Removes our temporary files in folder that a killed run left: regular
// files only, of this user, older than a day; a live writer's file is young.
void removeStaleTemporaries(const QByteArray& folder)
{
    DIR* dir = opendir(folder.constData());
    if (!dir)
        return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(dir)) {
        if (!isPlyTemporaryName(QString::fromLocal8Bit(entry->d_name)))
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

// The one line for a cancelled or failed write; why is the errno of a failure.
QString failedWrite(const QString& path, int why, Sent sent)
{
    return sent == Sent::Cancelled ? QStringLiteral("writing %1 was cancelled").arg(path)
                                   : QStringLiteral("cannot write %1: %2").arg(path, describe(why));
}

bool writeStream(const QString& path, PlyBytes& bytes, QString& error, const PlyWriteProgress& progress)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat target{}, out{};
    int fd = -1;
    if (isStandardOutputName(path) || (statPath(path, target) && fstat(STDOUT_FILENO, &out) == 0 && sameNode(target, out))) {
        fd = ::dup(STDOUT_FILENO); // also when it is a socket, which cannot be opened by name
    } else if (S_ISSOCK(target.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::size_t(name.size()) >= sizeof address.sun_path) {
            error = QStringLiteral("cannot write %1: the socket's name is too long").arg(path);
            return false;
        }
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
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
            return false;
        }
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd < 0) {
        error = failedWrite(path, errno, Sent::Failed);
        return false;
    }
    const Sent sent = sendAll(fd, bytes, false, progress);
    const int why = errno;
    ::close(fd);
    if (sent != Sent::Done)
        error = failedWrite(path, why, sent);
    return sent == Sent::Done;
}

// A temporary file in the target's folder that replaces the target once complete.
struct Temporary
{
    QByteArray target, folder, named;
    int fd = -1;
};

// Creates the temporary file for path: unnamed where the file system allows,
// with the permissions and owner of the file it will replace. errno on failure.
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
    if (testSetting("GENESOR_TEST_NAMED_TEMPORARY").isEmpty())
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

// Closes and removes the temporary file; errno is kept.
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

// Syncs the complete temporary file, unless it is synced already, and
// renames it over the target, then syncs the folder. errno on failure, with
// the temporary file left to discard.
bool replaceWithTemporary(Temporary& t, bool synced)
{
    if (!synced && ::fdatasync(t.fd) != 0)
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

// Writes the blocks from offset on to the temporary file and puts it in
// place of path's file; on failure or cancel removes it and says why in error.
// synced: the whole file is written and synced already.
bool completeTemporary(const QString& path, Temporary& t, PlyBytes& bytes, const PlyWriteProgress& progress,
                       std::uint64_t offset, QString& error, bool synced = false)
{
    const Sent sent = sendAll(t.fd, bytes, true, progress, offset);
    if (sent == Sent::Done && replaceWithTemporary(t, synced))
        return true;
    const int why = errno;
    discardTemporary(t);
    error = failedWrite(path, why, sent == Sent::Done ? Sent::Failed : sent);
    return false;
}

bool writeRegular(const QString& path, PlyBytes& bytes, QString& error, const PlyWriteProgress& progress)
{
    const SignalCleanup cleanup;
    Temporary temporary;
    if (!openTemporary(path, temporary)) {
        const int why = errno;
        discardTemporary(temporary);
        error = failedWrite(path, why, Sent::Failed);
        return false;
    }
    return completeTemporary(path, temporary, bytes, progress, 0, error);
}

} // namespace

// The early write of one collection: the calling thread (the one that fills
// the collection) posts how far the surfels are complete; two threads of
// ours, started when the room is reserved for a file of more than 1 MiB,
// write them and sync what is written.
class PlyEarlyWriter::Stream final : public SurfelFillWatcher
{
public:
    Stream(const QString& path_, const QString& name_, const QStringList& comments_)
        : path(path_), name(name_), comments(comments_)
    {
        ignoreWriteSignals(); // the first blocks go out before write() is called
        work::watchFilling(this);
    }
    ~Stream() override
    {
        work::watchFilling(nullptr);
        stopWriting();
        discardTemporary(temporary);
    }

    void reserved(const SurfelCollection& surfels) override
    {
        if (collection || dead)
            return; // the first object reserved is the one the work makes
        collection = &surfels;
        start = surfels.data();
        // Nothing may throw back into the host's call: without an early
        // write the whole file is written at the end.
        try {
            bytes.emplace(surfels, name, comments, surfels.reservedCount());
            if (openTemporary(path, temporary)) {
                // Started now, before the host faults the room in, and
                // before the filling: the threads' start waits for neither.
                if (bytes->total() > earlyStepMostBytes) {
                    step = std::clamp<std::uint64_t>(bytes->total() / 16, earlyStepLeastBytes, earlyStepMostBytes);
                    writer = std::thread([this] { writeBlocks(); });
                    syncer = std::thread([this] { syncBlocks(); });
                }
                return;
            }
        } catch (...) {
        }
        // No early write, or no threads for it: the whole file is written at the end.
        stopWriting();
        discardTemporary(temporary);
        dead = true;
    }

    void filled(const SurfelCollection& surfels, std::size_t done) override
    {
        if (&surfels != collection || dead)
            return;
        // Surfels beyond the count foreseen are not the file's: finish() then writes it whole.
        const std::uint64_t end =
            std::min(bytes->total(), std::uint64_t(bytes->headerBytes().size()) + done * sizeof(SurfelRecord));
        if (end < posted + step)
            return;
        {
            const std::lock_guard lock(mutex);
            ready = end;
        }
        posted = end;
        wake.notify_all();
    }

    void invalidated(const SurfelCollection& surfels) override
    {
        if (&surfels != collection)
            return;
        dead = true;
        stopWriting();
    }

    // Finishes the file for object, or false without touching error when the
    // early write cannot serve (the caller then writes the whole file).
    bool finish(const Object& object, QString& error, const PlyWriteProgress& progress, bool& done)
    {
        done = false;
        const SurfelCollection* surfels = object.getSurfelCollection();
        if (dead || surfels != collection || surfels->data() != start)
            return false;
        PlyBytes actual(object, comments);
        if (actual.headerBytes() != bytes->headerBytes()) // the header holds the count, so the length too
            return false;
        const std::uint64_t total = bytes->total();
        if (writer.joinable()) {
            std::unique_lock lock(mutex);
            ready = total;
            finishing = true;
            wake.notify_all();
            // Written and synced to the end: the last sync is part of the write.
            while (synced < total && !failed) {
                const std::uint64_t at = written;
                lock.unlock();
                if (progress && !progress(at, total)) {
                    stopWriting();
                    error = failedWrite(path, 0, Sent::Cancelled);
                    done = true;
                    return false;
                }
                lock.lock();
                // Each block the writer finishes is reported; the caller is asked about a cancel at least this often.
                wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return written != at || synced == total || failed; });
            }
            lock.unlock();
            stopWriting();
            if (failed)
                return false;
        }
        // Whatever is left (all of it, for a file smaller than a step) is
        // written here; a file synced to its end is not synced again.
        done = true;
        return completeTemporary(path, temporary, *bytes, progress, written, error, synced == total);
    }

private:
    // The writer thread: the whole steps that are ready, then, once
    // finishing, the rest, until stopped, never more than the most for one
    // sync ahead of the syncs. written follows each block as it is done, so
    // that finish() reports it and a stop waits for one block at most; the
    // file then holds exactly [0, written).
    void writeBlocks()
    {
        const auto blockDone = [this](std::uint64_t at, std::uint64_t) {
            const std::lock_guard lock(mutex);
            written = at;
            wake.notify_all();
            return !stop;
        };
        std::unique_lock lock(mutex);
        for (;;) {
            // Room for a surfel at least before the syncs' bound, so that
            // the step below ends past where it starts.
            wake.wait(lock, [&] {
                return stop || failed ||
                       (written + sizeof(SurfelRecord) <= synced + earlySyncMostBytes &&
                        (ready >= written + step || (finishing && written < ready)));
            });
            if (stop || failed)
                return;
            const std::uint64_t from = written;
            const std::uint64_t whole = finishing ? ready : from + (ready - from) / step * step;
            const std::uint64_t to = surfelEndAtOrBefore(std::min<std::uint64_t>(whole, synced + earlySyncMostBytes));
            lock.unlock();
            const Sent sent = sendAll(temporary.fd, *bytes, true, blockDone, from, to);
            lock.lock();
            if (sent == Sent::Cancelled)
                return; // stopped; written is where the file ends
            if (sent == Sent::Failed) {
                failed = true; // the file is written again, whole, and that write says what is wrong
                wake.notify_all();
                return;
            }
        }
    }

    // The syncer thread: syncs whatever is written and not yet synced, one
    // sync after the other, until stopped; synced is where the last one
    // ended.
    void syncBlocks()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || failed || written > synced; });
            if (stop || failed)
                return;
            const std::uint64_t upto = written;
            lock.unlock();
            if (syncDelay > 0) // a test's stand-in for a disk slow to flush
                std::this_thread::sleep_for(std::chrono::milliseconds(syncDelay));
            const bool ok = ::fdatasync(temporary.fd) == 0;
            lock.lock();
            if (!ok) {
                failed = true;
                wake.notify_all();
                return;
            }
            synced = upto;
            wake.notify_all();
        }
    }

    // The last end of a surfel at or before offset, past the header: every
    // step then starts on a float, as the body's byte swap needs on a
    // big-endian machine. The end of the file is one.
    std::uint64_t surfelEndAtOrBefore(std::uint64_t offset) const
    {
        const std::uint64_t header = std::uint64_t(bytes->headerBytes().size());
        if (offset <= header)
            return offset;
        return header + (offset - header) / sizeof(SurfelRecord) * sizeof(SurfelRecord);
    }

    void stopWriting()
    {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        for (std::thread* thread : {&writer, &syncer})
            if (thread->joinable())
                thread->join();
    }

    const QString path, name;
    const QStringList comments;
    const SignalCleanup cleanup;
    const int syncDelay = testSetting("GENESOR_TEST_EARLY_SYNC_DELAY_MS").toInt();
    // Used on the filling thread only.
    const SurfelCollection* collection = nullptr;
    const SurfelRecord* start = nullptr;
    bool dead = false;
    std::uint64_t posted = 0;
    // Set before the writer starts, read by it.
    std::optional<PlyBytes> bytes;
    std::uint64_t step = earlyStepMostBytes;
    Temporary temporary;
    std::thread writer, syncer;
    // Shared with the writer and the syncer.
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t ready = 0, written = 0, synced = 0;
    bool finishing = false, stop = false, failed = false;
};

PlyEarlyWriter::PlyEarlyWriter(const QString& path_, const QString& name, const QStringList& comments_)
    : path(path_), comments(comments_)
{
    if (plyOutputProblem(path).isEmpty() && !plyOutputIsStream(path))
        stream = std::make_unique<Stream>(path, name, comments);
}

PlyEarlyWriter::~PlyEarlyWriter() = default;

bool PlyEarlyWriter::write(const Object& object, QString& error, const PlyWriteProgress& progress)
{
    if (stream) {
        bool done = false;
        const bool written = stream->finish(object, error, progress, done);
        stream.reset();
        if (done)
            return written;
    }
    return writePly(path, object, comments, error, progress);
}

void removePlyTemporaryFile()
{
    if (temporaryNamed) {
        ::unlink(temporaryPath);
        temporaryNamed = 0;
    }
}

bool isPlyTemporaryName(const QString& fileName)
{
    if (fileName.size() != 19 || !fileName.startsWith(QLatin1String(".genesor-")) || !fileName.endsWith(QLatin1String(".tmp")))
        return false;
    for (int i = 9; i < 15; ++i)
        if (!(fileName[i].isLetterOrNumber() && fileName[i].unicode() < 128))
            return false;
    return true;
}

bool plyOutputIsStream(const QString& path)
{
    struct stat st{};
    return isStandardOutputName(path) || (statPath(path, st) && isStreamNode(st));
}

QString plyOutputProblem(const QString& path)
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
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("cannot write %1: the folder %2 does not exist").arg(path, folder);
    return {};
}

bool writePly(const QString& path, const Object& object, const QStringList& comments, QString& error,
              const PlyWriteProgress& progress)
{
    ignoreWriteSignals();
    error = plyOutputProblem(path);
    if (!error.isEmpty())
        return false;
    PlyBytes bytes(object, comments);
    return plyOutputIsStream(path) ? writeStream(path, bytes, error, progress)
                                   : writeRegular(path, bytes, error, progress);
}
