/*
 * Fills the process-wide switches from environment variables on the first call of testSeams and
 * hands out a reference, so later changes to the environment have no effect but changes through
 * the reference do.
 */
#include "TestSeams.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace io {

namespace {

TestSeams fromEnvironment()
{
    TestSeams seams;
    const char* named = std::getenv("GENESOR_TEST_NAMED_TEMPORARY");
    seams.namedTemporary = named && *named;
    // Any value that is not empty, other than TERM, selects SIGINT.
    if (const char* signal = std::getenv("GENESOR_TEST_SIGNAL_AFTER_FIRST_BLOCK"); signal && *signal)
        seams.signalAfterBlock = std::strcmp(signal, "TERM") == 0 ? SIGTERM : SIGINT;
    if (const char* delay = std::getenv("GENESOR_TEST_EARLY_SYNC_DELAY_MS"))
        seams.earlySyncDelayMs = std::atoi(delay);
    const char* failSync = std::getenv("GENESOR_TEST_FAIL_FINAL_SYNC");
    seams.failFinalSync = failSync && *failSync;
    return seams;
}

} // namespace

TestSeams& testSeams()
{
    static TestSeams seams = fromEnvironment();
    return seams;
}

} // namespace io
