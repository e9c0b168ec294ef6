#pragma once

// Symbols are hidden by default; this marks the public face of libvelorin.
#if defined(VELORIN_STATIC)
#define VELORIN_EXPORT
#else
#define VELORIN_EXPORT __attribute__((visibility("default")))
#endif
