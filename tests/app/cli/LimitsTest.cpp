// genesor create at the machine's limits and on outputs that are not plain
// files: every case ends with exit status 0, 1 or 2 (or 130/143 for a
// signal we asked for) and at most one line on standard error, and never
// replaces a node or damages the file that was there.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

// The result of one child process. Standard output stays raw bytes because it may carry a binary
// PLY file, which decoding as text would damage.
struct Outcome
{
    int status; // -1 when the process died by a signal
    QByteArray out;
    QString err;
};

// Starts any program, so that genesor can also be run through prlimit, unshare, sh or script. The
// entries of environment have the form NAME=VALUE and are laid over the environment of the test
// itself. The call blocks until the child ends, for at most ten minutes.
Outcome run(const QString& program, const QStringList& arguments, const QStringList& environment = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The name is the text before the first equals sign and the value all that follows, so a value
    // may contain equals signs itself.
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.waitForFinished(600000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            QString::fromUtf8(process.readAllStandardError())};
}

// The direct way to run the program, for cases that need no tool around it.
Outcome genesor(const QStringList& arguments, const QStringList& environment = {})
{
    return run(QStringLiteral(GENESOR_PROGRAM), arguments, environment);
}

// Tries the tool for real, with arguments like those the test needs. A tool that is installed but
// not permitted here thus counts as unavailable too, and the test skips.
bool available(const QString& program, const QStringList& arguments)
{
    return run(program, arguments).status == 0;
}

// A failed ASSERT leaves this helper but not the test that called it. The file is closed on
// return, so a child started afterwards sees the whole text.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(text);
}

// The marker text tells a file that is missing or cannot be opened from an empty one, and shows up
// in the failed comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The one line a failure prints, checked.
void expectOneLine(const Outcome& result, const char* part)
{
    // An empty part is contained in any text, so passing one checks just the prefix and the single
    // line.
    EXPECT_TRUE(result.err.startsWith(QLatin1String("genesor: "))) << qPrintable(result.err);
    EXPECT_TRUE(result.err.contains(QLatin1String(part))) << part << "\n" << qPrintable(result.err);
    EXPECT_EQ(result.err.count(QLatin1Char('\n')), 1) << qPrintable(result.err);
}

// Both ways of writing a regular file: unnamed temporary files where the
// file system has them, and the named fallback.
const QStringList temporaryModes[] = {{}, {QStringLiteral("GENESOR_TEST_NAMED_TEMPORARY=1")}};

} // namespace

TEST(Limits, StandardOutputFeedsAPipeAndTheSuccessLineGoesToStandardError)
{
    QTemporaryDir folder;
    // The file made first is the reference: the same plane sent to standard output must give the
    // same bytes.
    const QString file = folder.filePath(QStringLiteral("plane.ply"));
    ASSERT_EQ(genesor({"create", "plane", "--x-points", "7", "-o", file}).status, 0);
    for (const char* name : {"-", "/dev/stdout"}) {
        const Outcome result = genesor({"create", "plane", "--x-points", "7", "-o", name});
        ASSERT_EQ(result.status, 0) << name << ": " << qPrintable(result.err);
        // Equality of all bytes also proves that no success or progress text got into the data
        // stream.
        EXPECT_EQ(result.out, readAll(file)) << name;
        // 7 points in x with the default of 50 in y give 350 surfels.
        EXPECT_EQ(result.err, QStringLiteral("Plane: 350 surfels -> %1\n").arg(QLatin1String(name)));
    }
}

TEST(Limits, AFifoIsWrittenThroughWhenReadAndRefusedAtOnceWhenNot)
{
    QTemporaryDir folder;
    const QString fifo = folder.filePath(QStringLiteral("out.fifo"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // Nobody has the FIFO open yet. A plain blocking open for writing would wait for a reader
    // without end, so the program has to notice this and refuse.
    const Outcome unread = genesor({"create", "plane", "-o", fifo});
    EXPECT_EQ(unread.status, 1);
    expectOneLine(unread, "no process has the FIFO open for reading");

    // With a reader: 2500 surfels, more than a pipe holds, stream through.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The open had to be non-blocking, since a blocking one waits for a writer that has not
    // started yet. From here on reads should wait for data, so the flag is cleared.
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    QProcess process;
    process.start(QStringLiteral(GENESOR_PROGRAM), {"create", "plane", "-o", fifo});
    // Until the writer opens the FIFO a read sees end-of-file; after its first
    // bytes, end-of-file means it closed the FIFO.
    QByteArray received;
    char buffer[65536];
    for (;;) {
        // Zero bytes before any data mean that the writer has not opened the FIFO yet, so the loop
        // tries again, unless the process has already ended. Zero bytes after some data mean the
        // end. An interrupted read is repeated, and another error ends the loop.
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
        else if ((n == 0 && !received.isEmpty()) || (n < 0 && errno != EINTR)
                 || (n == 0 && process.waitForFinished(0)))
            break;
    }
    ::close(reader);
    // waitForFinished returns false for a process that is no longer running, so the state is asked
    // first.
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_TRUE(received.startsWith("ply\nformat binary_little_endian 1.0\n"));
    // The last 12 bytes are the second axis of the last surfel, the floats 0, 1 and 0 in
    // little-endian order. The length is given because the data contains zero bytes, which would
    // end a plain string.
    EXPECT_TRUE(received.endsWith(QByteArray::fromRawData("\0\0\0\0\0\0\x80\x3f\0\0\0\0", 12)));
    // 11 is the length of end_header with its newline. The rest must be 2500 surfels of 48 bytes,
    // 120,000 bytes.
    EXPECT_EQ(received.size() - received.indexOf("end_header\n") - 11, 2500 * 48);

    // A reader that opens the FIFO but reads only once the pipe is full (less
    // than a page left: the writer's buffers are whole pages): the writer
    // waits for it, and every byte arrives.
    const int late = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(late, 0);
    const int capacity = fcntl(late, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    // The data must be larger than the pipe, or the writer could finish without ever having to
    // wait and the case would prove nothing.
    ASSERT_LT(capacity, 2500 * 48);
    process.start(QStringLiteral(GENESOR_PROGRAM), {"create", "plane", "-o", fifo});
    int queued = 0;
    // Waits without reading until less than PIPE_BUF bytes are free. With a pipe of 65,536 bytes
    // and a PIPE_BUF of 4096 that is once more than 61,440 are queued. The wait of one millisecond
    // paces the loop and also ends it if the writer exits early.
    while ((ioctl(late, FIONREAD, &queued) != 0 || queued <= capacity - PIPE_BUF) && !process.waitForFinished(1)) {
    }
    fcntl(late, F_SETFL, fcntl(late, F_GETFL) & ~O_NONBLOCK);
    QByteArray lateBytes;
    // By now the writer has the FIFO open, so a result of zero can only mean that it has closed
    // it. There is no need for the special case of the first loop.
    for (ssize_t n; (n = ::read(late, buffer, sizeof buffer)) != 0;)
        if (n > 0)
            lateBytes.append(buffer, n);
        else if (errno != EINTR)
            break;
    ::close(late);
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    // The slow reader must get the same bytes as the quick one, with nothing lost or repeated
    // while the writer waited.
    EXPECT_EQ(lateBytes, received);

    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

TEST(Limits, DeviceNodesAreWrittenThroughOrRefusedButNeverReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mknod of device nodes needs root";
    QTemporaryDir folder;
    // A device to create, and what writing to it should give. The type and device number are
    // checked again after the run.
    struct Node
    {
        const char* name;
        mode_t type;
        dev_t device;
        int status;
        const char* message; // for a refusal
    };
    // A character device takes the data as a stream and succeeds; a block device is refused.
    const Node nodes[] = {
        {"null", S_IFCHR, makedev(1, 3), 0, nullptr},
        {"loop", S_IFBLK, makedev(7, 0), 1, "it is a block device"},
    };
    for (const Node& node : nodes) {
        const QByteArray path = QFile::encodeName(folder.filePath(QLatin1String(node.name)));
        // Root alone is not enough in some containers, so a refused mknod skips the test too.
        if (::mknod(path.constData(), node.type | 0600, node.device) != 0)
            GTEST_SKIP() << "mknod is not allowed here: " << std::strerror(errno);
        const Outcome result = genesor({"create", "plane", "-o", QFile::decodeName(path)});
        EXPECT_EQ(result.status, node.status) << node.name << ": " << qPrintable(result.err);
        if (node.message)
            expectOneLine(result, node.message);
        else
            EXPECT_EQ(result.err, QStringLiteral("Plane: 2500 surfels -> %1\n").arg(QFile::decodeName(path)));
        struct stat st{};
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        // A program that wrote a temporary file and renamed it over the path would leave a regular
        // file here. Type and device number together show that the node is still the one made
        // above.
        EXPECT_EQ(st.st_mode & S_IFMT, node.type) << node.name << " was replaced";
        EXPECT_EQ(st.st_rdev, node.device);
    }
    // System is needed for device nodes to be listed, and Hidden would show a leftover temporary
    // file. Two entries are just the two nodes.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

TEST(Limits, AFileSizeLimitIsAnErrorLineNotASignal)
{
    // The default plane has 120,000 bytes of surfels, so a limit of 100,000 is reached during the
    // write. Going over the limit raises SIGXFSZ, which ends a process by default; run would then
    // report -1 and not the expected 1.
    if (!available(QStringLiteral("prlimit"), {"--fsize=100000", "true"}))
        GTEST_SKIP() << "prlimit is not available";
    for (const QStringList& mode : temporaryModes) {
        QTemporaryDir folder;
        const QString output = folder.filePath(QStringLiteral("kept.ply"));
        writeText(output, "precious");
        const Outcome result = run(QStringLiteral("prlimit"),
                                   {"--fsize=100000", GENESOR_PROGRAM, "create", "plane", "-o", output}, mode);
        EXPECT_EQ(result.status, 1) << qPrintable(mode.join(' ')) << qPrintable(result.err);
        expectOneLine(result, "the file would exceed the file-size limit (ulimit -f)");
        EXPECT_EQ(readAll(output), "precious");
        // Hidden files are listed as well, because the names of the temporary files begin with a
        // dot.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ply"});
    }
}

// A tmpfs of 1 MiB in a mount namespace of its own (as root, or through a
// user namespace): the disk fills during the write.
TEST(Limits, AFullDiskSaysNoSpaceLeftAndKeepsTheOldFile)
{
    // Mounting needs root. Other users get it inside a new user namespace, where -r maps them to
    // root.
    const QStringList unshare = geteuid() == 0 ? QStringList{"-m"} : QStringList{"-rm"};
    // The probe mounts over /mnt, but in a namespace that ends with the command, so the machine's
    // own /mnt is not touched.
    if (!available(QStringLiteral("unshare"), QStringList(unshare) << "sh" << "-c" << "mount -t tmpfs -o size=1m none /mnt"))
        GTEST_SKIP() << "cannot mount a tmpfs in a new mount namespace here";
    QTemporaryDir folder;
    for (const QStringList& mode : temporaryModes) {
        // The mount vanishes with the namespace, so the old file is written, the program run and
        // the result inspected all in one script. The cube has 60,000 surfels, about 2.9 MB, which
        // cannot fit into 1 MiB. A semicolon follows the program so that the checks run although
        // it fails, and they print to standard error to keep their order with its message.
        const QString script = QStringLiteral("mount -t tmpfs -o size=1m none '%1' && echo precious > '%1/kept.ply' && "
                                              "'%2' create cube --x-points 100 --y-points 100 --z-points 100 -o '%1/kept.ply';"
                                              " echo \"status $?\" >&2; cat '%1/kept.ply' >&2; ls -A '%1' >&2")
                                   .arg(folder.path(), QStringLiteral(GENESOR_PROGRAM));
        const Outcome result = run(QStringLiteral("unshare"), QStringList(unshare) << "sh" << "-c" << script, mode);
        const QStringList lines = result.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One line each for the message, the status, the old content and the folder listing. A
        // temporary file left behind would add a line, as ls -A shows hidden names.
        ASSERT_EQ(lines.size(), 4) << qPrintable(result.err);
        EXPECT_EQ(lines[0], QStringLiteral("genesor: cannot write %1/kept.ply: no space left on device").arg(folder.path()));
        EXPECT_EQ(lines[1], QLatin1String("status 1"));
        EXPECT_EQ(lines[2], QLatin1String("precious"));
        EXPECT_EQ(lines[3], QLatin1String("kept.ply")) << "a temporary file was left";
    }
}

// The program must catch the signal, clean up and exit by itself with 128 plus the signal number:
// 130 for SIGINT, which is 2, and 143 for SIGTERM, which is 15. Dying by the signal would be
// reported as -1.
TEST(Limits, SigintOrSigtermDuringAWriteEndsWithOneLineAndLeavesTheOldFile)
{
    const struct
    {
        const char* signal;
        int status;
        const char* line;
    } cases[] = {{"INT", 130, "genesor: interrupted (SIGINT): the output file is left as it was\n"},
                 {"TERM", 143, "genesor: terminated (SIGTERM): the output file is left as it was\n"}};
    for (const auto& signal : cases)
        for (const QStringList& mode : temporaryModes) {
            QTemporaryDir folder;
            const QString output = folder.filePath(QStringLiteral("kept.ply"));
            writeText(output, "precious");
            // The writer raises the signal itself after its first block of 8 MiB.
            const Outcome result =
                genesor({"create", "cube", "--x-points", "300", "--y-points", "300", "--z-points", "300", "-o", output},
                        QStringList(mode) << QStringLiteral("GENESOR_TEST_SIGNAL_AFTER_FIRST_BLOCK=%1").arg(signal.signal));
            // The cube has 540,000 surfels, about 26 MB, so data is still unwritten when the
            // signal comes after the first 8 MiB.
            EXPECT_EQ(result.status, signal.status) << qPrintable(result.err);
            EXPECT_EQ(result.err, QLatin1String(signal.line));
            EXPECT_TRUE(result.out.isEmpty());
            EXPECT_EQ(readAll(output), "precious");
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ply"});
        }
}

// Only the writer's own leftovers go: regular files of its pattern, of this
// user, older than a day.
TEST(Limits, ALaterRunRemovesOnlyStaleTemporaryFilesOfItsOwn)
{
    QTemporaryDir folder;
    // Sets the access and the modification time back by the given hours, so a file looks old
    // without waiting.
    const auto age = [&](const QString& name, int hours) {
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const utimbuf times{std::time(nullptr) - hours * 3600, std::time(nullptr) - hours * 3600};
        ASSERT_EQ(::utime(path.constData(), &times), 0) << path.constData();
    };
    // Each name fails one condition for removal: the first is too young, the second has eight
    // characters where the pattern has six, the third lacks the leading dot, and the fourth is a
    // folder.
    const QStringList kept{".genesor-Young1.tmp", ".genesor-toolong7.tmp", "genesor-Abcdef.tmp", ".genesor-Dir123.tmp"};
    writeText(folder.filePath(QStringLiteral(".genesor-Stale1.tmp")), "left by a killed run");
    writeText(folder.filePath(kept[0]), "a live writer's");
    writeText(folder.filePath(kept[1]), "not our pattern");
    writeText(folder.filePath(kept[2]), "not our pattern");
    QDir(folder.path()).mkdir(kept[3]);
    // 48 hours is well past the limit of a day, so age cannot be what saves these names. Only the
    // first file is meant to go.
    for (const QString& name : QStringList{".genesor-Stale1.tmp", kept[1], kept[2], kept[3]})
        age(name, 48);
    age(kept[0], 2);
    QStringList expected = kept;
    // Giving a file to another user needs root, so this case is added just then. It has the right
    // pattern and age and is kept because of its owner alone.
    if (geteuid() == 0) {
        writeText(folder.filePath(QStringLiteral(".genesor-Other1.tmp")), "another user's");
        ASSERT_EQ(::chown(QFile::encodeName(folder.filePath(QStringLiteral(".genesor-Other1.tmp"))).constData(), 65534, 65534), 0);
        age(QStringLiteral(".genesor-Other1.tmp"), 48);
        expected << QStringLiteral(".genesor-Other1.tmp");
    }
    // The clean-up is part of an ordinary run that writes into the same folder; no option asks for
    // it.
    ASSERT_EQ(genesor({"create", "plane", "-o", folder.filePath(QStringLiteral("new.ply"))}).status, 0);
    expected << QStringLiteral("new.ply");
    QStringList left = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Both lists are sorted the same way, since the order of a folder listing need not match the
    // order in which the names were added.
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
}

// AddressSanitizer cannot start under an address-space limit, so this runs
// only in the build without sanitizers.
TEST(Limits, AnAddressSpaceLimitGivesARefusalLineNeverAnAbort)
{
#ifdef GENESOR_SANITIZED
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#else
    if (!available(QStringLiteral("prlimit"), {"--as=4000000000", "true"}))
        GTEST_SKIP() << "prlimit is not available";
    QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("block.ply"));
    // The input is made without a limit. It holds 2,160,000 surfels, about 104 MB, so that reading
    // it back needs a noticeable share of the smaller limits.
    ASSERT_EQ(genesor({"create", "cube", "--x-points", "600", "--y-points", "600", "--z-points", "600", "-o", input}).status, 0);
    const QString output = folder.filePath(QStringLiteral("kept.ply"));
    const QStringList requests[] = {
        {"create", "sphere", "--levels", "10", "-o", output},
        {"create", "sphere", "--levels", "9", "-o", output},
        {"create", "copy", "--input", input, "-o", output},
    };
    for (const char* limit : {"--as=700000000", "--as=1000000000", "--as=1500000000", "--as=2500000000"})
        for (const QStringList& request : requests) {
            // Written anew before each run, because a request that succeeds replaces the file.
            writeText(output, "precious");
            const Outcome result = run(QStringLiteral("prlimit"), QStringList{limit, GENESOR_PROGRAM} + request);
            // Which requests fit under which limit is left open, as it depends on how much the
            // program and its libraries map. What counts is that each run ends with success or a
            // refusal; an abort would give -1.
            ASSERT_TRUE(result.status == 0 || result.status == 1)
                << limit << " " << qPrintable(request.join(' ')) << ": status " << result.status << "\n" << qPrintable(result.err);
            if (result.status == 1) {
                // The reason may differ from case to case, so only the form of the message is
                // checked.
                expectOneLine(result, "");
                EXPECT_EQ(readAll(output), "precious");
            }
        }
    // Too little for the sphere: the refusal names the limit it compared against.
    const Outcome refused = run(QStringLiteral("prlimit"), QStringList{"--as=1500000000", GENESOR_PROGRAM} + requests[0]);
    EXPECT_EQ(refused.status, 1);
    expectOneLine(refused, "left by the address-space limit (ulimit -v)");
#endif
}

namespace {

// A memory cgroup of its own below the test's own group, removed at the end;
// nothing when the machine does not allow one.
class TestMemoryCgroup
{
public:
    // Finds the group of the test process in /proc/self/cgroup and tries to make a child group
    // below it with the given limit. When nothing works, folder stays empty, and the caller has to
    // check that.
    explicit TestMemoryCgroup(std::uint64_t limitBytes)
    {
        QFile membership(QStringLiteral("/proc/self/cgroup"));
        if (!membership.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray& line : membership.readAll().split('\n')) {
            // A line has the form number:controllers:path. Version 1 gives for instance
            // 5:memory:/job, and version 2 gives 0::/job with no controllers. The empty piece
            // after the last newline has fewer than three parts and is skipped.
            const QList<QByteArray> parts = line.split(':');
            if (parts.size() < 3)
                continue;
            const QString path = QString::fromUtf8(parts[2]);
            // The controllers are split at the commas so that the whole name has to match. The
            // version 2 branch also requires cgroup.controllers at the root, which shows that
            // version 2 is mounted there.
            if (parts[1].split(',').contains("memory"))
                tryCreate(QStringLiteral("/sys/fs/cgroup/memory") + path, QStringLiteral("memory.limit_in_bytes"), limitBytes);
            else if (parts[0] == "0" && folder.isEmpty() && QFileInfo::exists(QStringLiteral("/sys/fs/cgroup/cgroup.controllers")))
                tryCreate(QStringLiteral("/sys/fs/cgroup") + path, QStringLiteral("memory.max"), limitBytes);
            // The first group that could be made is used, so there is never a second one to
            // remove.
            if (!folder.isEmpty())
                return;
        }
    }
    // The kernel refuses to remove a group that still has processes in it, so the program placed
    // in it must have ended before this object goes.
    ~TestMemoryCgroup()
    {
        if (!folder.isEmpty())
            QDir().rmdir(folder);
    }
    // A copy would make two objects remove the same folder.
    TestMemoryCgroup(const TestMemoryCgroup&) = delete;
    TestMemoryCgroup& operator=(const TestMemoryCgroup&) = delete;

    // The group's folder, or empty when none could be made.
    QString folder;

private:
    // Sets folder only when both steps succeed: making the group and writing its limit. The
    // process number in the name keeps test programs that run side by side apart.
    void tryCreate(const QString& parent, const QString& limitFile, std::uint64_t limitBytes)
    {
        const QString child = QDir(parent).filePath(QStringLiteral("genesor-test-%1").arg(::getpid()));
        if (!QDir().mkdir(child))
            return;
        QFile limit(QDir(child).filePath(limitFile));
        // write only fills the buffer of QFile; flush hands the number to the kernel, and a limit
        // that is refused shows up there.
        if (limit.open(QIODevice::WriteOnly) && limit.write(QByteArray::number(limitBytes)) > 0 && limit.flush()) {
            folder = child;
            return;
        }
        // A group without its limit would be of no use to the test, so it is taken away again.
        QDir().rmdir(child);
    }
};

} // namespace

// Without the cgroup's limit in the rule, the sphere would be killed by the
// kernel's OOM killer (status 137) without a word.
TEST(Limits, AMemoryCgroupLimitIsHonouredWithARefusalLine)
{
    // 300 MiB. Declared before the other objects and thus destroyed last, after run has waited for
    // the child to end.
    const TestMemoryCgroup group(300ull << 20);
    if (group.folder.isEmpty())
        GTEST_SKIP() << "cannot create a memory cgroup here";
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("sphere.ply"));
    // The shell moves itself into the group and then becomes the program through exec, keeping its
    // process number. The limit therefore holds from the program's first instruction, and the test
    // process stays outside the group.
    const QString script = QStringLiteral("echo $$ > '%1/cgroup.procs' && exec '%2' create sphere --levels 10 -o '%3'")
                               .arg(group.folder, QStringLiteral(GENESOR_PROGRAM), output);
    const Outcome result = run(QStringLiteral("sh"), {"-c", script});
    EXPECT_EQ(result.status, 1) << qPrintable(result.err);
    expectOneLine(result, "Not enough memory to create the Sphere");
    // The message must name the group as the source of the figure, which shows that its limit was
    // the smallest and not the free memory of the machine.
    expectOneLine(result, "left by the memory cgroup");
    EXPECT_FALSE(QFileInfo::exists(output));
}

// The progress line: on a terminal (here a pseudo-terminal made by script),
// rewritten in place and cleared before the success line; in a pipe nothing,
// unless asked for; --no-progress keeps a terminal quiet too.
TEST(Progress, ALineOnATerminalOnlyAndClearedAtTheEnd)
{
    // With -e script passes on the exit status of the command, without which a failure would go
    // unseen, and with -q it adds no lines of its own. Its record of the session goes to
    // /dev/null.
    if (!available(QStringLiteral("script"), {"-qec", "true", "/dev/null"}))
        GTEST_SKIP() << "script (util-linux) is not available to make a pseudo-terminal";
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("plane.ply"));
    // script hands this one string to a shell, so the paths are quoted.
    const QString command = QStringLiteral("'%1' create plane -o '%2'").arg(QStringLiteral(GENESOR_PROGRAM), output);
    const Outcome terminal = run(QStringLiteral("script"), {"-qec", command, "/dev/null"});
    ASSERT_EQ(terminal.status, 0) << terminal.out.constData();
    // Back to the first column, then erase to the end of the line.
    const QByteArray clear = "\r\x1b[K";
    EXPECT_TRUE(terminal.out.startsWith(clear + "genesor: Plane: working")) << terminal.out.constData();
    // On the pseudo-terminal both streams arrive together. After the last clearing only the
    // success line may follow; its newline arrives as a carriage return and a newline, as
    // terminals translate it.
    const QByteArray last = terminal.out.mid(terminal.out.lastIndexOf(clear) + clear.size());
    EXPECT_EQ(last, "Plane: 2500 surfels -> " + output.toUtf8() + "\r\n") << "the line was not cleared";

    const Outcome quiet = run(QStringLiteral("script"), {"-qec", command + " --no-progress", "/dev/null"});
    // The complete output is compared, so even a clearing sequence without text would fail.
    EXPECT_EQ(quiet.out, "Plane: 2500 surfels -> " + output.toUtf8() + "\r\n");

    const Outcome pipe = genesor({"create", "plane", "-o", output});
    // Standard error is a pipe here, so without --progress it stays empty.
    EXPECT_EQ(pipe.err, QString());
    const Outcome asked = genesor({"create", "plane", "--progress", "-o", output});
    EXPECT_TRUE(asked.err.startsWith(QLatin1String("\r\x1b[Kgenesor: Plane: working"))) << qPrintable(asked.err);
    // The success line went to standard output, so the clearing sequence is the last thing on
    // standard error.
    EXPECT_TRUE(asked.err.endsWith(QLatin1String("\r\x1b[K"))) << qPrintable(asked.err);
}
