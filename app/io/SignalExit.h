#pragma once

#include <QByteArray>

#include <csignal>

// What a signal does to a write in progress. The program's signal handling
// is set here only: the window's saves and genesor create both come here.

namespace io {

// A write never dies by a signal: a file-size limit makes write() fail with
// EFBIG, a closed pipe with EPIPE. Set once for the process.
void ignoreWriteSignals();

// The named temporary file of the write in progress, which a signal removes.
void rememberTemporary(const QByteArray& path);
void forgetTemporary();
// Removes that file, if any. Safe to call from a signal handler.
void removeTemporaryFile();

// While it lives, SIGINT and SIGTERM remove the temporary file before the
// default action ends the process; a handler the program set stays.
class RemoveTemporaryOnSignal
{
public:
    RemoveTemporaryOnSignal();
    ~RemoveTemporaryOnSignal();
    RemoveTemporaryOnSignal(const RemoveTemporaryOnSignal&) = delete;
    RemoveTemporaryOnSignal& operator=(const RemoveTemporaryOnSignal&) = delete;

private:
    struct sigaction previous[2]{};
    bool installed[2] = {false, false};
};

// From now on SIGINT and SIGTERM end the process: the temporary file is
// removed, beforeExit runs (it must be safe in a signal handler), the line
// for that signal goes to standard error, and the status is 128 + its number.
void exitOnSignals(const char* interruptedLine, const char* terminatedLine, void (*beforeExit)());

} // namespace io
