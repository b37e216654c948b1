#pragma once

#include "CoreExport.h"

#include <functional>
#include <string>

// Receives one line per host operation called, in call order, while set.
// Tests use it to see the exact sequence of calls that a plug-in makes.
using HostCallRecorder = std::function<void(const std::string& call)>;

// Sets the recorder; an empty one stops recording.
CORE_EXPORT void setHostCallRecorder(HostCallRecorder recorder);

namespace genesor::detail {
CORE_EXPORT extern HostCallRecorder* hostCallRecorder;
CORE_EXPORT void recordHostCall(const char* format, ...) __attribute__((format(printf, 1, 2)));
} // namespace genesor::detail

// Records a call only while a recorder is set; one load and a branch otherwise.
#define GENESOR_RECORD_HOST_CALL(...)                                        \
    do {                                                                     \
        if (genesor::detail::hostCallRecorder) [[unlikely]]                  \
            genesor::detail::recordHostCall(__VA_ARGS__);                    \
    } while (false)
