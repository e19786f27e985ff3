// The regions that compile a kernel's code for its instruction set alone,
// so that one program runs on any x86-64 and uses what the CPU has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/kernel.h"

#define SONGCONV_STRINGIFY(x) #x
#if defined(__clang__)
#define SONGCONV_TARGET_REGION(targets) \
  _Pragma(SONGCONV_STRINGIFY(           \
      clang attribute push(__attribute__((target(targets))), apply_to = function)))
#define SONGCONV_END_TARGET_REGION _Pragma("clang attribute pop")
#else
#define SONGCONV_TARGET_REGION(targets) \
  _Pragma("GCC push_options") _Pragma(SONGCONV_STRINGIFY(GCC target(targets)))
#define SONGCONV_END_TARGET_REGION _Pragma("GCC pop_options")
#endif
