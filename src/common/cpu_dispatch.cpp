/*
 * Chooses which vector path a kernel family runs. Processor features are detected once and
 * combined with the paths the family has, and the widest match is cached for the process. A path
 * forced on the current thread takes precedence over that cached choice until its ForcedKernelPath
 * object is destroyed.
 */
#include "common/cpu_dispatch.h"

namespace ravkacap {

namespace {

// The paths this processor runs, found once: the features each path's
// target attribute names (cpu_dispatch.h), which the runtime reports only
// where the system saves the wide registers too. clang 14 knows no
// x86-64-vN names here.
struct ProcessorPaths {
    bool avx2 = false;
    bool avx512 = false;

    ProcessorPaths()
    {
#if RAVKACAP_HAVE_VECTOR_PATHS
        __builtin_cpu_init();
        avx2 = __builtin_cpu_supports("avx2") != 0;
        avx512 = avx2 && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                 __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
                 __builtin_cpu_supports("avx512cd") != 0;
#endif
    }
};

// A function-local static, so detection runs on first use, and concurrent first callers wait for
// it to finish.
const ProcessorPaths& processorPaths()
{
    static const ProcessorPaths paths;
    return paths;
}

constexpr int NOT_FORCED = -1;

// Per thread, so that a test's choice reaches no other thread.
thread_local int forcedPath[KERNEL_FAMILIES] = {NOT_FORCED, NOT_FORCED};

CpuPath widestPath(KernelFamily family)
{
    // Widest first, because the first path that passes both tests is returned.
    for (const CpuPath path : {CpuPath::AVX512, CpuPath::AVX2}) {
        if (familyHasPath(family, path) && cpuRuns(path)) {
            return path;
        }
    }
    return CpuPath::BASELINE;
}

}  // namespace

bool cpuRuns(CpuPath path)
{
    switch (path) {
    case CpuPath::AVX512:
        return processorPaths().avx512;
    case CpuPath::AVX2:
        return processorPaths().avx2;
    case CpuPath::BASELINE:
        return true;
    }
    return false;
}

CpuPath kernelPath(KernelFamily family)
{
    // Read on every call and ahead of the cached choice, so forcing works even after the cache is
    // filled.
    const int forced = forcedPath[static_cast<std::size_t>(family)];
    if (forced != NOT_FORCED) {
        return static_cast<CpuPath>(forced);
    }
    // The entries must stand in the numeric order of KernelFamily, whose value is the index.
    static const std::array<CpuPath, KERNEL_FAMILIES> widest = {widestPath(KernelFamily::IMAGING),
                                                                widestPath(KernelFamily::FRAME_MEASURES)};
    return widest[static_cast<std::size_t>(family)];
}

KernelPaths runnablePaths(KernelFamily family)
{
    KernelPaths runnable;
    for (const CpuPath path : {CpuPath::BASELINE, CpuPath::AVX2, CpuPath::AVX512}) {
        if (familyHasPath(family, path) && cpuRuns(path)) {
            runnable.paths[runnable.count++] = path;
        }
    }
    return runnable;
}

// Saves the earlier setting before overwriting it. A path that the family lacks or the processor
// cannot run becomes BASELINE, so forcing never selects unsupported instructions.
ForcedKernelPath::ForcedKernelPath(KernelFamily family, CpuPath path)
    : family_(family), previous_(forcedPath[static_cast<std::size_t>(family)])
{
    const bool runs = familyHasPath(family, path) && cpuRuns(path);
    forcedPath[static_cast<std::size_t>(family)] = static_cast<int>(runs ? path : CpuPath::BASELINE);
}

ForcedKernelPath::~ForcedKernelPath()
{
    // Nested objects must end in reverse order, on the thread that made them, for the earlier
    // setting to return.
    forcedPath[static_cast<std::size_t>(family_)] = previous_;
}

}  // namespace ravkacap
