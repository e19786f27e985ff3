#include "text/kernel.h"

#include <iterator>

// A feature without its case in cpuSupports would never be detected.
#pragma GCC diagnostic error "-Wswitch"

namespace songconv {

namespace {

// The entries of the kernels built only for some targets.
#if SONGCONV_X86_KERNELS
constexpr WholeLineEntry kAvx512Line = avx512::wholeLine;
#else
constexpr WholeLineEntry kAvx512Line = nullptr;
#endif

// The AVX-512 kernel's encodings: the letter code, looked up by byte
// permutes, and GBK, whose gathers gain on the records that mix ASCII and
// pairs in a field (convertWholeLine gives it only those). Raw and 8-bit
// text are as fast in the portable kernel's steps.
constexpr uint32_t kAvx512Encodings =
    encodingBit(TextEncoding::kGbk) | encodingBit(TextEncoding::kLetterCode);

constexpr CpuFeatures kAvx512Needs =
    featureBit(CpuFeature::kBmi1) | featureBit(CpuFeature::kBmi2) |
    featureBit(CpuFeature::kAvx512f) | featureBit(CpuFeature::kAvx512bw) |
    featureBit(CpuFeature::kAvx512vl) | featureBit(CpuFeature::kAvx512vbmi) |
    featureBit(CpuFeature::kAvx512vbmi2);

struct CpuFeatureRow {
  CpuFeature feature;
  const char* name;  // as /proc/cpuinfo lists it
};

constexpr CpuFeatureRow kCpuFeatureTable[] = {
    {CpuFeature::kBmi1, "bmi1"},
    {CpuFeature::kBmi2, "bmi2"},
    {CpuFeature::kAvx512f, "avx512f"},
    {CpuFeature::kAvx512bw, "avx512bw"},
    {CpuFeature::kAvx512vl, "avx512vl"},
    {CpuFeature::kAvx512vbmi, "avx512vbmi"},
    {CpuFeature::kAvx512vbmi2, "avx512_vbmi2"},
};

// Every table has a row for each value, in the order of the values.
template <class Row, size_t kCount, class Value>
constexpr bool inOrder(const Row (&rows)[kCount], Value Row::*key, size_t values) {
  if (kCount != values) return false;
  for (size_t i = 0; i < kCount; ++i) {
    if (static_cast<size_t>(rows[i].*key) != i) return false;
  }
  return true;
}
static_assert(inOrder(kCpuFeatureTable, &CpuFeatureRow::feature, kCpuFeatureCount),
              "kCpuFeatureTable: one row per CpuFeature, in its order");

#if SONGCONV_X86_KERNELS
// The compiler's run-time library asks the CPU (cpuid) and the operating
// system (whether it saves the vector registers); its names are literals.
bool cpuSupports(CpuFeature feature) {
  switch (feature) {
    case CpuFeature::kBmi1:
      return __builtin_cpu_supports("bmi");
    case CpuFeature::kBmi2:
      return __builtin_cpu_supports("bmi2");
    case CpuFeature::kAvx512f:
      return __builtin_cpu_supports("avx512f");
    case CpuFeature::kAvx512bw:
      return __builtin_cpu_supports("avx512bw");
    case CpuFeature::kAvx512vl:
      return __builtin_cpu_supports("avx512vl");
    case CpuFeature::kAvx512vbmi:
      return __builtin_cpu_supports("avx512vbmi");
    case CpuFeature::kAvx512vbmi2:
      return __builtin_cpu_supports("avx512vbmi2");
  }
  return false;
}
#endif

}  // namespace

constexpr KernelRow kKernelTable[] = {
    {Kernel::kPortable, "portable", 0, nullptr, 0},
    {Kernel::kAvx512, "avx512", kAvx512Needs, kAvx512Line, kAvx512Encodings},
};
static_assert(inOrder(kKernelTable, &KernelRow::kernel, std::size(kKernels)),
              "kKernelTable: one row per Kernel, in its order");

const char* cpuFeatureName(CpuFeature feature) {
  return kCpuFeatureTable[static_cast<size_t>(feature)].name;
}

CpuFeatures detectCpuFeatures() {
  CpuFeatures features = 0;
#if SONGCONV_X86_KERNELS
  __builtin_cpu_init();
  for (const CpuFeatureRow& row : kCpuFeatureTable) {
    if (cpuSupports(row.feature)) features |= featureBit(row.feature);
  }
#endif
  return features;
}

bool kernelBuilt(Kernel kernel) {
  return kernel == Kernel::kPortable || kernelRow(kernel).wholeLine != nullptr;
}

CpuFeatures kernelNeeds(Kernel kernel) {
  return kernelRow(kernel).needs;
}

bool kernelRuns(Kernel kernel, CpuFeatures features) {
  return kernelBuilt(kernel) && (kernelNeeds(kernel) & ~features) == 0;
}

Kernel fastestKernel(CpuFeatures features) {
  Kernel fastest = Kernel::kPortable;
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
  // kernel keeps its former value here.
  return false;
}

}  // namespace songconv
