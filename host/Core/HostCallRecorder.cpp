#include "HostCallRecorder.h"

#include "CurrentWork.h"

#include <cstdarg>
#include <cstdio>

namespace genesor::detail {
HostCallRecorder* hostCallRecorder = nullptr;

void recordHostCall(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (hostCallRecorder)
        (*hostCallRecorder)(line);
}
}

void setHostCallRecorder(HostCallRecorder recorder)
{
    static HostCallRecorder current;
    current = std::move(recorder);
    genesor::detail::hostCallRecorder = current ? &current : nullptr;
    // The inline surfel call of the collection being filled takes its
    // checked path next, which records (or stops recording).
    work::checkAtNextSurfel();
}
