#pragma once

// Switches that exist for tests only: they reach paths a real run meets
// rarely (no O_TMPFILE, a signal in the middle of a write, a slow or failing
// disk).
// They are read once from the environment, so that a test can set them for
// a genesor it runs, and set directly by a test in its own process.

namespace io {

struct TestSeams
{
    bool namedTemporary = false;  // GENESOR_TEST_NAMED_TEMPORARY: never an unnamed temporary file
    int signalAfterBlock = 0;     // GENESOR_TEST_SIGNAL_AFTER_FIRST_BLOCK=INT|TERM: raised after each block
    int earlySyncDelayMs = 0;     // GENESOR_TEST_EARLY_SYNC_DELAY_MS: a wait before each early sync
    bool failFinalSync = false;   // GENESOR_TEST_FAIL_FINAL_SYNC: the sync before the rename fails with EIO
};

// The switches in force; all off in a normal run.
TestSeams& testSeams();

} // namespace io
