// Runs a fuzz target without libFuzzer: every file under the given paths,
// then a fixed series of pseudo-random inputs.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// The target is linked in from elsewhere. Its return value is ignored, so a failing input shows
// itself only by stopping the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterators hand over raw bytes without skipping white space. The extra
    // parentheses keep this line from being parsed as a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    runFile(entry.path());
                    ++files;
                }
            }
        } else if (std::filesystem::exists(path)) {
            runFile(path);
            ++files;
        }
    }
    // The fixed seed makes each run produce the same inputs. The generator relies on unsigned
    // overflow wrapping modulo 2^64.
    uint64_t state = 0x9E3779B97F4A7C15u;
    const int randomInputs = 300;
    for (int n = 0; n < randomInputs; ++n) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The low bits of such a generator repeat quickly, so higher ones are used. Lengths run
        // from 0 to 4095, which includes empty input.
        std::vector<uint8_t> bytes((state >> 33) % 4096);
        for (uint8_t& byte : bytes) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<uint8_t>(state >> 56);
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replayed %d files and %d random inputs\n", files, randomInputs);
    return 0;
}
