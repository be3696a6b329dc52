// The one way kernels are chosen at run time. A kernel family has a plain
// build for every processor (BASELINE) and, on x86-64 with GCC or clang,
// builds for wider instructions: each entry below is the kernel always inlined into a
// function compiled for that path's instructions. A call asks kernelPath
// once and runs the kernel's entry for it; the processor's paths are found
// once per process.
//
// Tests force a path on their own thread (ForcedKernelPath), so that on a
// processor that has them all every path is checked against the plain
// version; nothing else changes the choice, and threads share nothing here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Forces a helper into its caller, whatever instructions the caller is
// built for: a kernel's helpers must land in each path's entry.
#define RAVKACAP_ALWAYS_INLINE inline __attribute__((always_inline))

// clang defines __GNUC__ too; both take the same target attributes.
#if defined(__x86_64__) && defined(__GNUC__)
#define RAVKACAP_HAVE_VECTOR_PATHS 1
#define RAVKACAP_TARGET_AVX2 __attribute__((target("avx2")))
#define RAVKACAP_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512cd")))
#else
#define RAVKACAP_HAVE_VECTOR_PATHS 0
#define RAVKACAP_TARGET_AVX2
#define RAVKACAP_TARGET_AVX512
#endif

// Before a loop whose iterations touch no common memory, though the compiler
// cannot prove it: it may vectorise the loop.
#if defined(__clang__)
#define RAVKACAP_INDEPENDENT_ITERATIONS _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define RAVKACAP_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define RAVKACAP_INDEPENDENT_ITERATIONS
#endif

namespace ravkacap {

// The instructions a kernel is built for, narrowest first: every x86-64
// (SSE2), AVX2, AVX-512 (F, BW, VL, DQ, CD: what x86-64-v4 adds).
enum class CpuPath : uint8_t { BASELINE, AVX2, AVX512 };

// The families of kernels, each with the paths it is built for: the image
// routines and the detector's frame measures both have AVX2 and AVX-512
// paths.
enum class KernelFamily : uint8_t { IMAGING, FRAME_MEASURES };

inline constexpr std::size_t KERNEL_FAMILIES = 2;

constexpr bool familyHasPath([[maybe_unused]] KernelFamily family, CpuPath path)
{
    return path == CpuPath::BASELINE || RAVKACAP_HAVE_VECTOR_PATHS;
}

// True when this processor runs the path's instructions.
bool cpuRuns(CpuPath path);

// The path the family's kernels take on this thread: the forced one, or
// else the widest the family has and the processor runs.
CpuPath kernelPath(KernelFamily family);

// The family's paths that this processor runs, narrowest first.
struct KernelPaths {
    std::array<CpuPath, 3> paths{};
    std::size_t count = 0;

    const CpuPath* begin() const { return paths.data(); }
    const CpuPath* end() const { return paths.data() + count; }
};
KernelPaths runnablePaths(KernelFamily family);

// While it lives, the family's kernels on this thread take `path`, or the
// baseline where the family lacks it or the processor cannot run it. For
// tests and benchmarks; they nest.
class ForcedKernelPath {
public:
    ForcedKernelPath(KernelFamily family, CpuPath path);
    ~ForcedKernelPath();
    ForcedKernelPath(const ForcedKernelPath&) = delete;
    ForcedKernelPath& operator=(const ForcedKernelPath&) = delete;

private:
    KernelFamily family_;
    int previous_;
};

// runKernel<Family, Kernel>(path, args...) runs Kernel(args...) built for
// `path`, one of the family's paths (kernelPath gives it). With two or three
// kernels, each path runs its own: Baseline, Avx2, Avx512, of one signature.
// A kernel given no Avx512 of its own runs its AVX2 build on AVX-512 too:
// built for the wider instructions, some came out slower.
template <KernelFamily Family, auto Baseline, auto Avx2 = Baseline, auto Avx512 = Avx2>
struct KernelEntries;

template <KernelFamily Family, typename R, typename... P, R (*Baseline)(P...), auto Avx2, auto Avx512>
struct KernelEntries<Family, Baseline, Avx2, Avx512> {
    RAVKACAP_TARGET_AVX2 static R avx2(P... args) { return Avx2(args...); }
    RAVKACAP_TARGET_AVX512 static R avx512(P... args) { return Avx512(args...); }

    RAVKACAP_ALWAYS_INLINE static R run(CpuPath path, P... args)
    {
        if constexpr (familyHasPath(Family, CpuPath::AVX512) && Avx512 != Avx2) {
            if (path == CpuPath::AVX512) {
                return avx512(args...);
            }
        }
        if constexpr (familyHasPath(Family, CpuPath::AVX2)) {
            if (path == CpuPath::AVX2 || path == CpuPath::AVX512) {
                return avx2(args...);
            }
        }
        return Baseline(args...);
    }
};

template <KernelFamily Family, auto Baseline, auto Avx2 = Baseline, auto Avx512 = Avx2, typename... Args>
RAVKACAP_ALWAYS_INLINE decltype(auto) runKernel(CpuPath path, Args&&... args)
{
    return KernelEntries<Family, Baseline, Avx2, Avx512>::run(path, static_cast<Args&&>(args)...);
}

// runKernel on the path kernelPath(Family) gives.
template <KernelFamily Family, auto Baseline, auto Avx2 = Baseline, auto Avx512 = Avx2, typename... Args>
RAVKACAP_ALWAYS_INLINE decltype(auto) dispatchKernel(Args&&... args)
{
    return KernelEntries<Family, Baseline, Avx2, Avx512>::run(kernelPath(Family), static_cast<Args&&>(args)...);
}

}  // namespace ravkacap
