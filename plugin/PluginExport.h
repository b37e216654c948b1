#pragma once

// The plug-in library is built with hidden visibility; only what carries this
// mark is visible to the host.
#define GENESOR_PLUGIN_EXPORT __attribute__((visibility("default")))
