#pragma once

#include "CurrentWork.h"

#include <QString>

#include <cstdio>

namespace cli {

// One progress line on a terminal, rewritten in place at most every 50 ms
// (phase, percentage where the host can measure one, elapsed time) and
// cleared when it is destroyed. Disabled, it prints nothing at all.
class TerminalProgress : public WorkObserver
{
public:
    TerminalProgress(std::FILE* terminal, const QString& what, bool enabled);
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Clears the line now (before a message is printed).
    void clear();
    // Safe in a signal handler: clears the line if one is shown.
    static void clearFromSignalHandler();

    void progress(const WorkStatus& status) override;

private:
    std::FILE* terminal;
    QString what;
    bool enabled;
};

} // namespace cli
