#pragma once

#if defined(DATATYPES_BUILDING)
#define DATATYPES_EXPORT __attribute__((visibility("default")))
// An inline member that the library also exports, whatever -fvisibility-inlines-hidden says.
#define DATATYPES_EXPORT_INLINE __attribute__((visibility("default")))
#else
#define DATATYPES_EXPORT
#define DATATYPES_EXPORT_INLINE
#endif
