/*
 * Deletes the named temporary file when SIGINT or SIGTERM ends the process. Normal code records
 * the path with rememberTemporary and the handlers reach it through removeTemporaryFile, so path
 * and flag are shared by the whole process and hold one file at a time. RemoveTemporaryOnSignal
 * installs its handler for a scope, exitOnSignals for good.
 */
#include "SignalExit.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace io {

namespace {

constexpr int handledSignals[2] = {SIGINT, SIGTERM};

// The named temporary file of the write in progress, for the signal handlers.
char temporaryPath[4096];
volatile std::sig_atomic_t temporaryNamed = 0;

void removeThenDie(int signalNumber)
{
    removeTemporaryFile();
    // The signal is blocked while its handler runs, so the raised one takes effect on return and
    // the parent sees a death by signal.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// The lines and the hook of exitOnSignals, indexed as handledSignals.
char exitLine[2][160];
void (*exitHook)() = nullptr;

void removeThenExit(int signalNumber)
{
    removeTemporaryFile();
    if (exitHook)
        exitHook();
    const char* line = exitLine[signalNumber == SIGTERM ? 1 : 0];
    // write and _exit may be used in a signal handler, unlike printf and exit. SIGINT gives status
    // 130, SIGTERM 143.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, std::strlen(line));
    ::_exit(128 + signalNumber);
}

} // namespace

void ignoreWriteSignals()
{
    static const bool once = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)once;
}

void rememberTemporary(const QByteArray& path)
{
    // The flag drops before the path changes, so a handler arriving during the copy finds nothing
    // to remove. A path too long for the buffer is not remembered.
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

void removeTemporaryFile()
{
    if (temporaryNamed) {
        ::unlink(temporaryPath);
        temporaryNamed = 0;
    }
}

RemoveTemporaryOnSignal::RemoveTemporaryOnSignal()
{
    for (int i = 0; i < 2; ++i) {
        struct sigaction action{};
        action.sa_handler = removeThenDie;
        sigemptyset(&action.sa_mask);
        sigaction(handledSignals[i], nullptr, &previous[i]);
        // After exitOnSignals the previous handler is not SIG_DFL, so installed stays false and
        // the destructor changes nothing.
        installed[i] = previous[i].sa_handler == SIG_DFL && sigaction(handledSignals[i], &action, nullptr) == 0;
    }
}

RemoveTemporaryOnSignal::~RemoveTemporaryOnSignal()
{
    for (int i = 0; i < 2; ++i)
        if (installed[i])
            sigaction(handledSignals[i], &previous[i], nullptr);
}

void exitOnSignals(const char* interruptedLine, const char* terminatedLine, void (*beforeExit)())
{
    std::snprintf(exitLine[0], sizeof exitLine[0], "%s", interruptedLine);
    std::snprintf(exitLine[1], sizeof exitLine[1], "%s", terminatedLine);
    exitHook = beforeExit;
    struct sigaction action{};
    action.sa_handler = removeThenExit;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : handledSignals)
        sigaction(signalNumber, &action, nullptr);
}

} // namespace io
