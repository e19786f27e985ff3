// SONGCONV_SSE2: whether the SSE2 paths are built. Every x86-64 has SSE2;
// SONGCONV_PORTABLE_ONLY (the CMake option of that name) keeps to the
// portable paths, which give the same results.
#pragma once

#if defined(__SSE2__) && !defined(SONGCONV_PORTABLE_ONLY)
#include <emmintrin.h>
#define SONGCONV_SSE2 1
#else
#define SONGCONV_SSE2 0
#endif
