// The kernel dispatch: a forced path holds on its own thread only, nests,
// and falls back to the baseline where the family or the processor lacks
// the path asked for.
#include "common/cpu_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace ravkacap {
namespace {

constexpr KernelFamily FAMILIES[] = {KernelFamily::IMAGING, KernelFamily::FRAME_MEASURES};

TEST(CpuDispatch, ForcedPathHoldsOnItsThreadAndNests)
{
    for (const KernelFamily family : FAMILIES) {
        const CpuPath unforced = kernelPath(family);
        for (const CpuPath path : runnablePaths(family)) {
            {
                const ForcedKernelPath forced(family, path);
                EXPECT_EQ(kernelPath(family), path);
                {
                    const ForcedKernelPath inner(family, CpuPath::BASELINE);
                    EXPECT_EQ(kernelPath(family), CpuPath::BASELINE);
                }
                EXPECT_EQ(kernelPath(family), path);
                CpuPath elsewhere = path;
                std::thread([&] { elsewhere = kernelPath(family); }).join();
                EXPECT_EQ(elsewhere, runnablePaths(family).end()[-1]) << "another thread keeps the widest path";
            }
            EXPECT_EQ(kernelPath(family), unforced);
        }
    }
}

TEST(CpuDispatch, PathsTheFamilyOrProcessorLacksRunAsBaseline)
{
    for (const KernelFamily family : FAMILIES) {
        for (const CpuPath path : {CpuPath::AVX2, CpuPath::AVX512}) {
            const ForcedKernelPath forced(family, path);
            const bool runs = familyHasPath(family, path) && cpuRuns(path);
            EXPECT_EQ(kernelPath(family), runs ? path : CpuPath::BASELINE);
        }
    }
    EXPECT_EQ(runnablePaths(KernelFamily::IMAGING).begin()[0], CpuPath::BASELINE);
}

int baselineEntry()
{
    return 0;
}

int avx2Entry()
{
    return 1;
}

int avx512Entry()
{
    return 2;
}

// Each path runs the kernel given for it; one given none for AVX-512 runs
// its AVX2 kernel there.
TEST(CpuDispatch, EachPathRunsItsOwnKernelOrTheNextNarrower)
{
    if (!familyHasPath(KernelFamily::IMAGING, CpuPath::AVX2)) {
        GTEST_SKIP() << "no vector paths in this build";
    }
    for (const CpuPath path : runnablePaths(KernelFamily::IMAGING)) {
        const int own = static_cast<int>(path);
        EXPECT_EQ((runKernel<KernelFamily::IMAGING, baselineEntry, avx2Entry, avx512Entry>(path)), own);
        EXPECT_EQ((runKernel<KernelFamily::IMAGING, baselineEntry, avx2Entry>(path)), std::min(own, 1));
        EXPECT_EQ((runKernel<KernelFamily::IMAGING, baselineEntry>(path)), 0);
    }
}

}  // namespace
}  // namespace ravkacap
