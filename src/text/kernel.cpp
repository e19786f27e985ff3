#include "text/kernel.h"

namespace songconv {

namespace {

// The entries of the kernels built only for some targets.
#if SONGCONV_X86_KERNELS
constexpr WholeLineEntry kAvx512Line = avx512::wholeLine;
#else
constexpr WholeLineEntry kAvx512Line = nullptr;
#endif

// Raw and 8-bit text are copies, as fast in the portable kernel.
constexpr uint32_t kConvertedText =
    encodingBit(TextEncoding::kGbk) | encodingBit(TextEncoding::kLetterCode);

constexpr CpuFeatures avx512Needs() {
  CpuFeatures needs;
  needs.bmi1 = needs.bmi2 = true;
  needs.avx512f = needs.avx512bw = needs.avx512vl = needs.avx512vbmi = needs.avx512vbmi2 = true;
  return needs;
}

// Whether have has every feature of needs.
bool hasAll(const CpuFeatures& have, const CpuFeatures& needs) {
  return (have.bmi1 || !needs.bmi1) && (have.bmi2 || !needs.bmi2) &&
         (have.avx512f || !needs.avx512f) && (have.avx512bw || !needs.avx512bw) &&
         (have.avx512vl || !needs.avx512vl) && (have.avx512vbmi || !needs.avx512vbmi) &&
         (have.avx512vbmi2 || !needs.avx512vbmi2);
}

}  // namespace

const KernelRow kKernelTable[] = {
    {Kernel::kScalar, "scalar", CpuFeatures{}, nullptr, 0},
    {Kernel::kAvx512, "avx512", avx512Needs(), kAvx512Line, kConvertedText},
};
static_assert(sizeof kKernelTable / sizeof kKernelTable[0] == sizeof kKernels / sizeof kKernels[0]);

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

bool kernelBuilt(Kernel kernel) {
  return kernel == Kernel::kScalar || kernelRow(kernel).wholeLine != nullptr;
}

bool kernelRuns(Kernel kernel, const CpuFeatures& features) {
  return kernelBuilt(kernel) && hasAll(features, kernelRow(kernel).needs);
}

Kernel fastestKernel(const CpuFeatures& features) {
  Kernel fastest = Kernel::kScalar;
  for (Kernel kernel : kKernels) {
    if (kernelRuns(kernel, features)) fastest = kernel;
  }
  return fastest;
}

const char* kernelName(Kernel kernel) {
  return kernelRow(kernel).name;
}

bool kernelNamed(std::string_view name, Kernel& kernel) {
  for (Kernel candidate : kKernels) {
    if (name == kernelName(candidate)) {
      kernel = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace songconv
