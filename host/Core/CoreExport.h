/*
 * Exports marked symbols when CORE_BUILDING is defined; otherwise expands to nothing.
 */
#pragma once

#if defined(CORE_BUILDING)
/* Stays visible even under -fvisibility=hidden. */
#define CORE_EXPORT __attribute__((visibility("default")))
#else
#define CORE_EXPORT
#endif
