/*
 * Reads the CPU's features into plain flags and picks a conversion kernel from them, or finds one
 * by name. Only detection touches the hardware; the choice depends on its argument alone, so
 * made-up features can be passed in.
 */
#include "text/kernel.h"

namespace songconv {

CpuFeatures detectCpuFeatures() {
  CpuFeatures features;
#if SONGCONV_X86_KERNELS
  // The compiler's run-time library asks the CPU (cpuid) and the operating
  // system (whether it saves the vector registers) once.
  __builtin_cpu_init();
  features.bmi1 = __builtin_cpu_supports("bmi");
  features.bmi2 = __builtin_cpu_supports("bmi2");
  features.avx512f = __builtin_cpu_supports("avx512f");
  features.avx512bw = __builtin_cpu_supports("avx512bw");
  features.avx512vl = __builtin_cpu_supports("avx512vl");
  features.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
  features.avx512vbmi2 = __builtin_cpu_supports("avx512vbmi2");
#endif
  return features;
}

bool kernelRuns(Kernel kernel, const CpuFeatures& f) {
  switch (kernel) {
    case Kernel::kScalar:
      return true;
    case Kernel::kAvx512:
      // The macro is 0 in builds without vector kernels, which refuses this kernel whatever the
      // flags say.
      return SONGCONV_X86_KERNELS && f.avx512f && f.avx512bw && f.avx512vl && f.avx512vbmi &&
             f.avx512vbmi2 && f.bmi1 && f.bmi2;
  }
  return false;
}

Kernel fastestKernel(const CpuFeatures& features) {
  Kernel fastest = Kernel::kScalar;
  for (Kernel kernel : kKernels) {
    // The last match wins, so kKernels must stay ordered from slowest to fastest.
    if (kernelRuns(kernel, features)) fastest = kernel;
  }
  return fastest;
}

const char* kernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kScalar:
      return "scalar";
    case Kernel::kAvx512:
      return "avx512";
  }
  return "";
}

bool kernelNamed(std::string_view name, Kernel& kernel) {
  for (Kernel candidate : kKernels) {
    if (name == kernelName(candidate)) {
      kernel = candidate;
      return true;
    }
  }
  // kernel keeps its former value here.
  return false;
}

}  // namespace songconv
