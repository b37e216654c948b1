#include "PlyEarlyWriter.h"

#include "CurrentWork.h"
#include "FileReplacement.h"
#include "Object.h"
#include "OutputTarget.h"
#include "PlyBytes.h"
#include "SignalExit.h"
#include "TestSeams.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace cli {

namespace {

// The early write follows the fill in steps of a sixteenth of the file, from
// 256 KiB to 1 MiB, each synced by the next sync that starts, so the device's
// flush runs beside the fill; docs/performance.md ("Writing") has the figures.
constexpr std::size_t earlyStepMostBytes = std::size_t(1) << 20;
constexpr std::size_t earlyStepLeastBytes = earlyStepMostBytes / 4;
// The writes stay at most this far ahead of the syncs, which run on a thread
// of their own: a slow disk pays for few syncs and a stop waits for one at most.
constexpr std::size_t earlySyncMostBytes = std::size_t(64) << 20;

} // namespace

// The early write of one collection: the filling thread posts how far the
// surfels are complete; a writer and a syncer thread, started for a file of
// more than 1 MiB (a smaller one is written whole at the end), follow it.
class PlyEarlyWriter::Stream final : public SurfelFillWatcher
{
public:
    Stream(const QString& path_, const QString& name_, const QStringList& comments_)
        : path(path_), name(name_), comments(comments_)
    {
        io::ignoreWriteSignals(); // the first blocks go out before write() is called
        work::watchFilling(this);
    }
    ~Stream() override
    {
        work::watchFilling(nullptr);
        stopWriting();
        io::discardTemporary(temporary);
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
            if (io::openTemporary(path, temporary)) {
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
        io::discardTemporary(temporary);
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
    bool finish(const Object& object, QString& error, const ply::PlyWriteProgress& progress, bool& done)
    {
        done = false;
        const SurfelCollection* surfels = object.getSurfelCollection();
        if (dead || surfels != collection || surfels->data() != start)
            return false;
        ply::PlyBytes actual(object, comments);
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
                    error = io::failedWrite(path, 0, io::Sent::Cancelled);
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
        return io::completeTemporary(path, temporary, *bytes, progress, written, error, synced == total);
    }

private:
    // The writer thread: whole steps, then the rest once finishing, at most
    // earlySyncMostBytes ahead of the syncs. written follows each block, so a
    // stop waits for one block at most and the file holds exactly [0, written).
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
            const io::Sent sent = io::sendBlocks(temporary.fd, *bytes, true, blockDone, from, to);
            lock.lock();
            if (sent == io::Sent::Cancelled)
                return; // stopped; written is where the file ends
            if (sent == io::Sent::Failed) {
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
    const io::RemoveTemporaryOnSignal cleanup;
    const int syncDelay = io::testSeams().earlySyncDelayMs;
    // Used on the filling thread only.
    const SurfelCollection* collection = nullptr;
    const SurfelRecord* start = nullptr;
    bool dead = false;
    std::uint64_t posted = 0;
    // Set before the writer starts, read by it.
    std::optional<ply::PlyBytes> bytes;
    std::uint64_t step = earlyStepMostBytes;
    io::Temporary temporary;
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
    if (io::outputProblem(path).isEmpty() && !io::outputIsStream(path))
        stream = std::make_unique<Stream>(path, name, comments);
}

PlyEarlyWriter::~PlyEarlyWriter() = default;

bool PlyEarlyWriter::write(const Object& object, QString& error, const ply::PlyWriteProgress& progress)
{
    if (stream) {
        bool done = false;
        const bool written = stream->finish(object, error, progress, done);
        stream.reset();
        if (done)
            return written;
    }
    return ply::writePly(path, object, comments, error, progress);
}

} // namespace cli
