// Conversion kernels: the whole-line conversion of a record body, once in
// portable code and once per kind of x86-64 vector unit. The run picks one
// at its start, by a pure function of the CPU's features, and keeps it in
// its options; every kernel gives exactly the bytes of the portable one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/convert.h"

// The vector kernels are built for x86-64, except in SONGCONV_PORTABLE_ONLY builds
// (CMakeLists.txt defines SONGCONV_VECTOR_KERNELS where it builds them).
#if defined(SONGCONV_VECTOR_KERNELS) && defined(__x86_64__) && !defined(SONGCONV_PORTABLE_ONLY)
#define SONGCONV_X86_KERNELS 1
#else
#define SONGCONV_X86_KERNELS 0
#endif

namespace songconv {

// A kernel is kept only where it gains at least a fifth on one of the
// benchmark's lists; SSE2 and AVX2 ones did not. A kernel is one row of
// kKernelTable (kernel.cpp), in the order of this enumeration.
enum class Kernel : uint8_t {
  kPortable,  // portable code: the reference, and every CPU's fallback
  kAvx512,    // AVX-512 F, BW, VL, VBMI and VBMI2, with BMI1 and BMI2
};

inline constexpr Kernel kKernels[] = {Kernel::kPortable, Kernel::kAvx512};

// The CPU features the kernels need, each a bit of CpuFeatures. Each is one
// row of kCpuFeatureTable (kernel.cpp), in this order, and one case of
// detectCpuFeatures' switch: a new one is a compile error until it has both.
enum class CpuFeature : uint8_t {
  kBmi1,
  kBmi2,
  kAvx512f,
  kAvx512bw,
  kAvx512vl,
  kAvx512vbmi,
  kAvx512vbmi2,
};
inline constexpr size_t kCpuFeatureCount = 7;

// A set of CPU features, a bit each.
using CpuFeatures = uint32_t;
static_assert(kCpuFeatureCount <= 32);

constexpr CpuFeatures featureBit(CpuFeature feature) {
  return CpuFeatures{1} << static_cast<unsigned>(feature);
}

// The name of a feature as Linux lists it in /proc/cpuinfo ("avx512_vbmi2").
const char* cpuFeatureName(CpuFeature feature);

// This CPU's features, as the CPU and the operating system report them; none
// where the vector kernels are not built.
CpuFeatures detectCpuFeatures();

// Whether the kernel is built into this program (the portable one always).
bool kernelBuilt(Kernel kernel);

// What the kernel needs of the CPU.
CpuFeatures kernelNeeds(Kernel kernel);

// Whether the kernel is built into this program and runs on a CPU of these
// features.
bool kernelRuns(Kernel kernel, CpuFeatures features);

// The fastest kernel that runs on a CPU of these features: the last such
// row of the table.
Kernel fastestKernel(CpuFeatures features);

// "portable", "avx512".
const char* kernelName(Kernel kernel);
// The kernel of that name; false for a name of none.
bool kernelNamed(std::string_view name, Kernel& kernel);

// The framing of one line around its fields: the bytes before each field,
// those after the last, and where the record body has bytes between two
// fields that are not part of any.
struct LineFrame {
  static constexpr size_t kMaxPiece = 16;  // each piece is stored as 16 bytes
  uint8_t fields;
  uint8_t skipAfterField;  // index of the field after which skippedBytes follow
  uint8_t skippedBytes;
  uint8_t beforeLength[5];
  uint8_t before[5][kMaxPiece];
  uint8_t endLength;
  uint8_t end[kMaxPiece];
};

// Bytes that convertWholeLine may read past the longest record body, and
// write past the longest line: its loads and stores are of fixed size.
inline constexpr size_t kBodySlack = 64;
inline constexpr size_t kLineSlack = 64;

struct WholeLine {
  size_t lineBytes = 0;  // bytes of the line written
  size_t bodyBytes = 0;  // bytes of the body read
  int replaced = 0;      // characters replaced
};

// A kernel's whole line of a record body, as convertWholeLine of
// text/whole_line.h, for the encodings it takes.
using WholeLineEntry = bool (*)(const LineFrame& frame, TextEncoding encoding, const uint8_t* body,
                                uint8_t* line, WholeLine& result);

// One kernel: its name, what it needs of the CPU, and its whole line (null
// for the portable kernel, which convertWholeLine has inline, and for a
// kernel not built into this program) with the encodings it takes (a bit
// per TextEncoding, encodingBit); the others go to the portable kernel.
struct KernelRow {
  Kernel kernel;
  const char* name;
  CpuFeatures needs;  // the features it needs, each a featureBit
  WholeLineEntry wholeLine;
  uint32_t encodings;
};

constexpr uint32_t encodingBit(TextEncoding encoding) {
  return uint32_t{1} << static_cast<unsigned>(encoding);
}

// The kernels, in the order of Kernel (checked where it is defined).
extern const KernelRow kKernelTable[];

inline const KernelRow& kernelRow(Kernel kernel) {
  return kKernelTable[static_cast<size_t>(kernel)];
}

// The vector kernels' whole lines (src/text/kernels/), each its row's entry.
#if SONGCONV_X86_KERNELS
namespace avx512 {
bool wholeLine(const LineFrame& frame, TextEncoding encoding, const uint8_t* body, uint8_t* line,
               WholeLine& result);
}
#endif

}  // namespace songconv
