#pragma once

#include <QString>

#include <cstdio>

// Exit statuses of the program.
enum ExitStatus { ExitSuccess = 0, ExitFailure = 1, ExitUsage = 2 };

// Writes "genesor: message" as one line to err.
inline void reportError(std::FILE* err, const QString& message)
{
    std::fprintf(err, "genesor: %s\n", qUtf8Printable(message));
}
