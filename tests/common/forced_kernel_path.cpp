// Linked into a test program, forces its kernels' path for the whole run
// when RAVKACAP_TEST_KERNEL_PATH names one (baseline, avx2, avx512): CTest
// runs the image routines' tests once as they are, on the widest path the
// processor has, and once more on AVX2 and on the baseline, so that each is
// checked against the plain versions in every run. The library itself reads no
// variable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/cpu_dispatch.h"

namespace ravkacap::test {
namespace {

class ForcedPathEnvironment : public ::testing::Environment {
public:
    explicit ForcedPathEnvironment(CpuPath path) : path_(path) {}

    // The tests run on the thread that sets the environment up.
    void SetUp() override
    {
        for (const KernelFamily family : {KernelFamily::IMAGING, KernelFamily::FRAME_MEASURES}) {
            forced_[static_cast<std::size_t>(family)] = std::make_unique<ForcedKernelPath>(family, path_);
        }
    }

    void TearDown() override
    {
        for (auto& forced : forced_) {
            forced.reset();
        }
    }

private:
    CpuPath path_;
    std::unique_ptr<ForcedKernelPath> forced_[KERNEL_FAMILIES];
};

const bool registered = [] {
    const char* name = std::getenv("RAVKACAP_TEST_KERNEL_PATH");
    if (name == nullptr || *name == '\0') {
        return false;
    }
    CpuPath path = CpuPath::BASELINE;
    if (std::strcmp(name, "avx2") == 0) {
        path = CpuPath::AVX2;
    } else if (std::strcmp(name, "avx512") == 0) {
        path = CpuPath::AVX512;
    }
    ::testing::AddGlobalTestEnvironment(new ForcedPathEnvironment(path));
    return true;
}();

}  // namespace
}  // namespace ravkacap::test
