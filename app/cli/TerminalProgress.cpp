/*
 * Keeps one status line on a terminal, redrawn in place by each report. Whether a line is showing
 * lives in a file-wide variable, because the signal handler's path uses it without touching any
 * member.
 */
#include "TerminalProgress.h"

#include <unistd.h>

#include <csignal>

namespace cli {

namespace {

// The descriptor holding the line, or -1 for none.
volatile std::sig_atomic_t lineShownOnFd = -1;
// Returns to the first column and erases the row. An array, so that sizeof gives its length.
const char clearLine[] = "\r\033[K";

const char* phaseText(WorkPhase phase)
{
    switch (phase) {
    case WorkPhase::Normals:
        return "estimating normals";
    case WorkPhase::Surfels:
        return "making surfels";
    case WorkPhase::Adding:
        return "adding to the scene";
    case WorkPhase::Reading:
        return "reading";
    case WorkPhase::Writing:
        return "writing";
    case WorkPhase::Busy:
        break;
    }
    return "working";
}

} // namespace

TerminalProgress::TerminalProgress(std::FILE* terminal_, const QString& what_, bool enabled_)
    : terminal(terminal_), what(what_), enabled(enabled_)
{
}

TerminalProgress::~TerminalProgress()
{
    clear();
}

void TerminalProgress::clear()
{
    // Makes repeated calls harmless, including the destructor's.
    if (lineShownOnFd >= 0) {
        std::fputs(clearLine, terminal);
        std::fflush(terminal);
        lineShownOnFd = -1;
    }
}

void TerminalProgress::clearFromSignalHandler()
{
    if (lineShownOnFd >= 0) {
        // write() may be called in a signal handler; stdio may not.
        [[maybe_unused]] const ssize_t written = ::write(lineShownOnFd, clearLine, sizeof clearLine - 1);
        lineShownOnFd = -1;
    }
}

void TerminalProgress::progress(const WorkStatus& status)
{
    if (!enabled)
        return;
    std::fprintf(terminal, "%sgenesor: %s: %s", clearLine, qUtf8Printable(what), phaseText(status.phase));
    // Avoids dividing by zero; 2 of 3 shows 66%.
    if (status.total > 0)
        std::fprintf(terminal, " %d%%", int(status.done * 100 / status.total));
    std::fprintf(terminal, " %.1f s", status.elapsedSeconds);
    std::fflush(terminal);
    lineShownOnFd = fileno(terminal);
}

} // namespace cli
