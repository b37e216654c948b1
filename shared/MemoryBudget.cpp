#include "MemoryBudget.h"

#include <QFile>

#include <sys/resource.h>

#include <algorithm>

namespace {

std::optional<std::uint64_t> budgetForTesting;

// The value of one "Name: N kB" line of /proc/meminfo, in bytes.
std::optional<std::uint64_t> memInfoBytes(const QByteArray& name)
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith(name + ':'))
            continue;
        bool ok = false;
        const std::uint64_t kilobytes = line.mid(name.size() + 1).trimmed().split(' ').value(0).toULongLong(&ok);
        if (ok)
            return kilobytes * 1024;
    }
    return std::nullopt;
}

// What the cgroup v2 limit still leaves, when there is one.
std::optional<std::uint64_t> cgroupRemainingBytes()
{
    QFile maxFile(QStringLiteral("/sys/fs/cgroup/memory.max"));
    QFile currentFile(QStringLiteral("/sys/fs/cgroup/memory.current"));
    if (!maxFile.open(QIODevice::ReadOnly) || !currentFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool okMax = false, okCurrent = false;
    const std::uint64_t limit = maxFile.readAll().trimmed().toULongLong(&okMax); // "max" means none
    const std::uint64_t used = currentFile.readAll().trimmed().toULongLong(&okCurrent);
    if (!okMax || !okCurrent)
        return std::nullopt;
    return limit > used ? limit - used : 0;
}

QString gigabytes(std::uint64_t bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 1) + QStringLiteral(" GiB");
}

} // namespace

std::uint64_t availableMemoryBytes()
{
    if (budgetForTesting)
        return *budgetForTesting;
    std::uint64_t available = memInfoBytes("MemAvailable").value_or(UINT64_MAX);
    if (const auto cgroup = cgroupRemainingBytes())
        available = std::min(available, *cgroup);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        available = std::min<std::uint64_t>(available, limit.rlim_cur);
    return available;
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
    if (requiredBytes <= usableMemory(availableBytes))
        return {};
    return QStringLiteral("Not enough memory to create the %1: it needs about %2, but only %3 are available.")
        .arg(model, gigabytes(requiredBytes), gigabytes(availableBytes));
}
