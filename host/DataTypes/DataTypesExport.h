#pragma once

#if defined(DATATYPES_BUILDING)
#define DATATYPES_EXPORT __attribute__((visibility("default")))
#else
#define DATATYPES_EXPORT
#endif
