#include "MemoryBudget.h"

#include <QFile>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>

namespace {

std::optional<std::uint64_t> budgetForTesting;
// The last figure read, so that a refusal can name where it came from.
MemoryFigure lastMeasured;

// Limits this large mean "no limit" (cgroup v1 writes the largest page-aligned 64-bit value).
constexpr std::uint64_t noLimit = std::uint64_t(1) << 60;

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    // Kernel files report a size of 0: read to the end, whatever the size says.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::optional<std::uint64_t> number(const QByteArray& text)
{
    bool ok = false;
    const std::uint64_t value = text.trimmed().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// The value of "name value" or "name: value kB" in a kernel key-value file.
std::optional<std::uint64_t> field(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2 || (words[0] != name && words[0] != name + ':'))
            continue;
        const std::optional<std::uint64_t> value = number(words[1]);
        if (value && words.size() > 2 && words[2] == "kB")
            return *value * 1024;
        return value;
    }
    return std::nullopt;
}

// mountinfo escapes blanks and backslashes in paths as \ooo.
QString unescapeMountPath(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            bool ok = false;
            const int code = text.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(code);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return QString::fromUtf8(out);
}

struct CgroupMount
{
    QString mountPoint; // where the hierarchy is mounted, below root
    QString folder;     // the process's own group in it
};

// Finds the process's memory cgroup: version 1 when a memory hierarchy is
// mounted and the process is in one, version 2 otherwise.
std::optional<CgroupMount> memoryCgroup(const QString& root, bool& version1)
{
    const QByteArray membership = readSmallFile(root + QStringLiteral("/proc/self/cgroup"));
    QByteArray v1Path, v2Path;
    bool hasV2 = false;
    for (const QByteArray& line : membership.split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const QByteArray path = line.mid(parts[0].size() + parts[1].size() + 2);
        if (parts[0] == "0" && parts[1].isEmpty()) {
            v2Path = path;
            hasV2 = true;
        } else if (parts[1].split(',').contains("memory")) {
            v1Path = path;
        }
    }
    const QByteArray mounts = readSmallFile(root + QStringLiteral("/proc/self/mountinfo"));
    std::optional<CgroupMount> v1, v2;
    for (const QByteArray& line : mounts.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size())
            continue;
        const QByteArray type = fields[dash + 1];
        const QByteArray superOptions = dash + 3 < fields.size() ? fields[dash + 3] : QByteArray();
        const QString mountRoot = unescapeMountPath(fields[3]);
        const QString mountPoint = root + unescapeMountPath(fields[4]);
        const bool isV1Memory = type == "cgroup" && superOptions.split(',').contains("memory");
        if (!(isV1Memory && !v1Path.isEmpty()) && !(type == "cgroup2" && hasV2))
            continue;
        QString own = QString::fromUtf8(isV1Memory ? v1Path : v2Path);
        // Inside a cgroup namespace the mount's root is the group's own path.
        if (mountRoot != QLatin1String("/") && own.startsWith(mountRoot))
            own = own.mid(mountRoot.size());
        if (own.contains(QLatin1String("/..")))
            continue; // the group lies outside what is mounted
        const CgroupMount found{mountPoint, mountPoint + (own == QLatin1String("/") ? QString() : own)};
        (isV1Memory ? v1 : v2) = found;
    }
    version1 = bool(v1);
    return v1 ? v1 : v2;
}

// Page cache the kernel would reclaim before it fails an allocation.
std::uint64_t reclaimable(const QByteArray& stat)
{
    return field(stat, "total_inactive_file").value_or(field(stat, "inactive_file").value_or(0));
}

std::uint64_t remaining(std::uint64_t limit, std::uint64_t used, std::uint64_t free)
{
    const std::uint64_t charged = used > free ? used - free : 0;
    return limit > charged ? limit - charged : 0;
}

// What the process's memory cgroup still leaves, when it sets a limit.
std::optional<MemoryFigure> cgroupRemaining(const QString& root)
{
    bool version1 = false;
    const std::optional<CgroupMount> group = memoryCgroup(root, version1);
    if (!group)
        return std::nullopt;
    const QString shown = group->folder.mid(root.size());
    if (version1) {
        // The hierarchical limit is already the smallest up the tree.
        const QByteArray stat = readSmallFile(group->folder + QStringLiteral("/memory.stat"));
        const auto limit = field(stat, "hierarchical_memory_limit");
        const auto used = number(readSmallFile(group->folder + QStringLiteral("/memory.usage_in_bytes")));
        if (!limit || !used || *limit >= noLimit)
            return std::nullopt;
        return MemoryFigure{remaining(*limit, *used, reclaimable(stat)), QStringLiteral("the memory cgroup %1").arg(shown)};
    }
    // Version 2: each level up the tree has its own limit and usage; the tightest counts.
    std::optional<MemoryFigure> tightest;
    for (QString folder = group->folder; folder.size() >= group->mountPoint.size();
         folder = folder.left(std::max<qsizetype>(folder.lastIndexOf(QLatin1Char('/')), 0))) {
        const QByteArray maxText = readSmallFile(folder + QStringLiteral("/memory.max")).trimmed();
        const auto limit = number(maxText); // "max" means none
        const auto used = number(readSmallFile(folder + QStringLiteral("/memory.current")));
        if (limit && used && *limit < noLimit) {
            const std::uint64_t left = remaining(*limit, *used, reclaimable(readSmallFile(folder + QStringLiteral("/memory.stat"))));
            if (!tightest || left < tightest->bytes)
                tightest = MemoryFigure{left, QStringLiteral("the memory cgroup %1").arg(folder.mid(root.size()))};
        }
        if (folder == group->mountPoint)
            break;
    }
    return tightest;
}

QString sized(std::uint64_t bytes, int decimals)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', decimals) + QStringLiteral(" GiB");
}

} // namespace

MemoryFigure availableMemoryBelow(const QString& root, std::optional<std::uint64_t> addressSpaceLimit)
{
    MemoryFigure smallest;
    const auto consider = [&smallest](std::uint64_t bytes, const QString& source) {
        if (bytes < smallest.bytes)
            smallest = {bytes, source};
    };
    if (const auto free = field(readSmallFile(root + QStringLiteral("/proc/meminfo")), "MemAvailable"))
        consider(*free, QStringLiteral("free memory (MemAvailable)"));
    if (const auto cgroup = cgroupRemaining(root))
        consider(cgroup->bytes, cgroup->source);
    if (addressSpaceLimit) {
        // What is mapped already counts against the limit (a copy's source, the libraries).
        const std::uint64_t mapped = field(readSmallFile(root + QStringLiteral("/proc/self/status")), "VmSize").value_or(0);
        consider(*addressSpaceLimit > mapped ? *addressSpaceLimit - mapped : 0,
                 QStringLiteral("the address-space limit (ulimit -v)"));
    }
    return smallest;
}

MemoryFigure availableMemory()
{
    if (budgetForTesting)
        return {*budgetForTesting, QStringLiteral("the test's budget")};
    rlimit limit{};
    std::optional<std::uint64_t> addressSpace;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        addressSpace = limit.rlim_cur;
    lastMeasured = availableMemoryBelow(QString(), addressSpace);
    return lastMeasured;
}

std::uint64_t availableMemoryBytes()
{
    return availableMemory().bytes;
}

void setMemoryBudgetForTesting(std::optional<std::uint64_t> bytes)
{
    budgetForTesting = bytes;
}

std::uint64_t usableMemory(std::uint64_t availableBytes)
{
    return availableBytes - availableBytes / 10;
}

QString memoryRefusal(const QString& model, std::uint64_t requiredBytes, std::uint64_t availableBytes)
{
    const std::uint64_t usable = usableMemory(availableBytes);
    if (requiredBytes <= usable)
        return {};
    // Enough decimals that the two figures compared read differently.
    int decimals = 1;
    while (decimals < 4 && sized(requiredBytes, decimals) == sized(usable, decimals))
        ++decimals;
    const QString source = availableBytes == lastMeasured.bytes && !lastMeasured.source.isEmpty()
                               ? QStringLiteral("left by %1").arg(lastMeasured.source)
                               : QStringLiteral("available");
    return QStringLiteral("Not enough memory to create the %1: it needs about %2, but only %3 may be used (%4 %5, less a tenth kept free).")
        .arg(model, sized(requiredBytes, decimals), sized(usable, decimals), sized(availableBytes, decimals), source);
}
