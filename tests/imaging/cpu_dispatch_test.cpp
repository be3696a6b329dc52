// The kernel dispatch: a forced path holds on its own thread only, nests,
// and falls back to the baseline where the family or the processor lacks
// the path asked for.
#include "common/cpu_dispatch.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ravkacap
