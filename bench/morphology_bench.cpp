// The binary morphology on the binarised fingerprint frame, beside OpenCV's
// erosion and dilation with the same set of cells. Our routines change the
// dark set of a 0/255 raster, OpenCV's take the minimum or maximum, so
// eroding the dark set is cv::dilate (with cells outside the raster counting
// as white, or ignored for the clipped form), dilating it is cv::erode, and
// the closing and opening of the dark set are OpenCV's opening and closing.
// The sizes groups show the time per pixel from 64 x 64 to 1024 x 1024; the
// counters the heap each call takes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/mask_ops.h"
#include "imaging/morphology.h"
#include "support/frames.h"
#include "support/heap_use.h"
#include "support/peer.h"

namespace {

using ravkacap::bench::FRAME_HEIGHT;
using ravkacap::bench::FRAME_WIDTH;

using Routine = int32_t (*)(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t);

// A caller element of side 7: a lopsided blob, neither square nor symmetric.
constexpr uint8_t CALLER_7[49] = {
    0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
};

// How a benchmark asks for its element.
struct ElementCase {
    // Becomes the part of the benchmark name after the routine, as in erodeDark/disc15/ours.
    const char* key;
    const char* shape;  // for the peer's label
    int32_t code;
    // The rows use two forms: a nonzero code with n at 0 and no data, or code 0 with n as the
    // side. In the second form null data goes with the disc rows, and caller7 supplies its own 7 *
    // 7 = 49 cells.
    int32_t n;
    const uint8_t* data;
};

// The order matters: the sizes groups pick rows 0, 2 and 4 by index, so a row inserted before them
// changes what those benchmarks measure without changing their names.
const ElementCase ELEMENTS[] = {
    {"101", "3 x 3 square", 101, 0, nullptr},   {"102", "3 x 3 cross", 102, 0, nullptr},
    {"103", "5 x 5 diamond", 103, 0, nullptr},  {"104", "5 x 5 round", 104, 0, nullptr},
    {"disc15", "15 x 15 disc", 0, 15, nullptr}, {"caller7", "7 x 7 caller cells", 0, 7, CALLER_7},
};

// Kept out of ELEMENTS so that the loop over that table does not also run it at frame size; it is
// registered once per routine, at 1024 x 1024.
const ElementCase DISC_99 = {"disc99", "99 x 99 disc", 0, 99, nullptr};

// The name does two jobs: it starts the benchmark's name, and peerOf compares it to choose the
// OpenCV call. Renaming a row therefore means changing peerOf too.
struct RoutineCase {
    const char* name;
    Routine routine;
};

const RoutineCase ROUTINES[] = {
    {"erodeDark", ravkacap::erodeDark},   {"erodeDarkClipped", ravkacap::erodeDarkClipped},
    {"dilateDark", ravkacap::dilateDark}, {"stampDark", ravkacap::stampDark},
    {"closeDark", ravkacap::closeDark},   {"openDark", ravkacap::openDark},
};

std::vector<uint8_t> binaryRaster(int32_t width, int32_t height)
{
    // Only the exact frame size gets the frame itself; other sizes go through fingerprintRaster.
    // Both are binarised, since the routines work on the dark set of a 0/255 raster.
    if (width == FRAME_WIDTH && height == FRAME_HEIGHT) {
        return ravkacap::bench::binarised(ravkacap::bench::fingerprintFrame());
    }
    return ravkacap::bench::binarised(ravkacap::bench::fingerprintRaster(width, height));
}

// Into a separate destination, so that every iteration sees the same input.
void runOurs(benchmark::State& state, Routine routine, ElementCase element, int32_t width, int32_t height)
{
    std::vector<uint8_t> source = binaryRaster(width, height);
    // Tests the frame itself whatever size was asked for, and returns before the timed loop so
    // that the routine is not run without its input.
    if (ravkacap::bench::fingerprintFrame().empty()) {
        state.SkipWithError("no frame");
        return;
    }
    std::vector<uint8_t> out(source.size());
    // One lambda serves both the timed loop and the heap measurement, so the two figures describe
    // the same call. The side n comes last, after the cell pointer, in the order the Routine type
    // sets.
    const auto call = [&] { routine(source.data(), out.data(), element.code, width, height, element.data, element.n); };
    for (auto _ : state) {
        call();
        // Together these two make the compiler assume the output is read, so it cannot drop the
        // writes whose cost is being measured.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // One further call after the loop, so that counting the heap adds nothing to the measured
    // time.
    ravkacap::bench::reportHeapUse(state, ravkacap::bench::measureHeapUse(call));
    // Items are pixels. The iteration count is 64 bits wide and stands first, so the whole product
    // is taken in 64 bits: 2048 iterations of 1024 x 1024 already make 2^31, one more than int32_t
    // holds.
    state.SetItemsProcessed(state.iterations() * width * height);
}

// collectOpeningResidues from a fresh copy each time, or only the erosions
// and dilations it is made of (the same calls on the same levels, without
// the residues): the bound it should stay within.
void residuesOurs(benchmark::State& state, int32_t code, int32_t width, int32_t height)
{
    const std::vector<uint8_t> source = binaryRaster(width, height);
    std::vector<uint8_t> image(source.size());
    for (auto _ : state) {
        // The routine overwrites its raster, so the input is put back every time and the copy is
        // part of the measured time. The sizes match, so the assignment reuses the vector's
        // storage.
        image = source;
        ravkacap::collectOpeningResidues(image.data(), code, width, height);
        benchmark::ClobberMemory();
    }
    // Restored once more, so that the heap is measured on the real input and not on the result of
    // the last iteration.
    image = source;
    ravkacap::bench::reportHeapUse(state, ravkacap::bench::measureHeapUse([&] {
                                       ravkacap::collectOpeningResidues(image.data(), code, width, height);
                                   }));
    state.SetItemsProcessed(state.iterations() * width * height);
}

// Stops at the first dark pixel, so a full scan is needed only when the raster has none, which is
// the answer that ends the level walk. An empty raster gives false.
bool hasDark(const std::vector<uint8_t>& raster)
{
    for (const uint8_t pixel : raster) {
        if (pixel == 0) {
            return true;
        }
    }
    return false;
}

// Each level erodes current, then dilates the result as collecting residues would require; opened
// is written for its cost and not read. A 7 x 7 dark square under the 5 x 5 diamond erodes to 3 x
// 3 and then to nothing: two erosions, one dilation.
void residueStepsOurs(benchmark::State& state, int32_t code, int32_t width, int32_t height)
{
    const std::vector<uint8_t> source = binaryRaster(width, height);
    std::vector<uint8_t> current(source.size());
    std::vector<uint8_t> eroded(source.size());
    std::vector<uint8_t> opened(source.size());
    for (auto _ : state) {
        current = source;
        for (;;) {
            ravkacap::erodeDark(current.data(), eroded.data(), code, width, height, nullptr, 0);
            if (!hasDark(eroded)) {
                // Leaves before the dilation, because an erosion without dark pixels has nothing
                // to dilate. Without this exit the loop would not end.
                break;
            }
            ravkacap::dilateDark(eroded.data(), opened.data(), code, width, height, nullptr, 0);
            // Makes the eroded raster the next level without copying; the old level's storage is
            // overwritten by the next erosion.
            current.swap(eroded);
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel("erodeDark + dilateDark per level (ours)");
    state.SetItemsProcessed(state.iterations() * width * height);
}

#if RAVKACAP_BENCH_OPENCV
// The element's cells as OpenCV's kernel, optionally turned through its
// centre, with the anchor on the placed pixel.
cv::Mat kernelOf(const ElementCase& element, bool turned, cv::Point* anchor)
{
    int32_t side = 0;
    // The side is known only after this call, which writes it through the pointer, so the kernel
    // has to be created afterwards.
    std::unique_ptr<uint8_t[]> cells = ravkacap::makeStructElement(element.code, &side, element.data, element.n);
    cv::Mat kernel(side, side, CV_8UC1);
    for (int32_t k = 0; k < side; ++k) {
        for (int32_t l = 0; l < side; ++l) {
            kernel.at<uint8_t>(k, l) = cells[static_cast<std::size_t>(k * side + l)] != 0 ? 1 : 0;
        }
    }
    *anchor = cv::Point(side / 2, side / 2);
    // Flipping both axes is a half turn, which sends cell i to side - 1 - i, and the anchor must
    // follow. For side 7 it stays at 3; for side 4 it moves from 2 to 1.
    if (turned) {
        cv::flip(kernel, kernel, -1);
        *anchor = cv::Point(side - 1 - side / 2, side - 1 - side / 2);
    }
    return kernel;
}

// The values index the names array in runPeer, so the order here and there must stay the same.
enum class PeerKind { DILATE_WHITE_BORDER, DILATE, ERODE, ERODE_TURNED, OPEN, CLOSE };

void runPeer(benchmark::State& state, PeerKind kind, ElementCase element, int32_t width, int32_t height)
{
    ravkacap::bench::singleThreadedPeer();
    std::vector<uint8_t> image = binaryRaster(width, height);
    std::vector<uint8_t> out(image.size());
    cv::Mat source = ravkacap::bench::asMat(image, width, height);
    cv::Mat target = ravkacap::bench::asMat(out, width, height);
    cv::Point anchor;
    const cv::Mat kernel = kernelOf(element, kind == PeerKind::ERODE_TURNED, &anchor);
    std::string label;
    for (auto _ : state) {
        switch (kind) {
        case PeerKind::DILATE_WHITE_BORDER:
            // The maximum sees 255 outside the raster, so dark pixels whose element reaches over
            // the edge turn white. The plain call below uses OpenCV's default border, which leaves
            // outside cells out: an all-dark raster stays dark there but loses its rim here.
            cv::dilate(source, target, kernel, anchor, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
            break;
        case PeerKind::DILATE:
            cv::dilate(source, target, kernel, anchor);
            break;
        case PeerKind::ERODE:
        case PeerKind::ERODE_TURNED:
            cv::erode(source, target, kernel, anchor);
            break;
        case PeerKind::OPEN:
            cv::morphologyEx(source, target, cv::MORPH_OPEN, kernel, anchor);
            break;
        case PeerKind::CLOSE:
            cv::morphologyEx(source, target, cv::MORPH_CLOSE, kernel, anchor);
            break;
        }
        benchmark::ClobberMemory();
    }
    const char* names[] = {"cv::dilate",
                           "cv::dilate",
                           "cv::erode",
                           "cv::erode (turned)",
                           "cv::morphologyEx open",
                           "cv::morphologyEx close"};
    state.SetLabel(std::string(names[static_cast<int>(kind)]) + " " + element.shape);
    state.SetItemsProcessed(state.iterations() * width * height);
}

// The same level walk with OpenCV's erosion and dilation of the white set.
void residuesPeer(benchmark::State& state, int32_t code, int32_t width, int32_t height)
{
    ravkacap::bench::singleThreadedPeer();
    const std::vector<uint8_t> raster = binaryRaster(width, height);
    // Key and shape may stay empty because kernelOf reads only the code, n and data.
    const ElementCase element = {"", "", code, 0, nullptr};
    cv::Point anchor;
    const cv::Mat kernel = kernelOf(element, false, &anchor);
    std::vector<uint8_t> copy = raster;
    const cv::Mat source = ravkacap::bench::asMat(copy, width, height);
    cv::Mat current;
    cv::Mat eroded;
    cv::Mat opened;
    cv::Mat residue;
    cv::Mat skeleton;
    for (auto _ : state) {
        source.copyTo(current);
        skeleton = cv::Mat(height, width, CV_8UC1, cv::Scalar(255));
        for (;;) {
            cv::dilate(current, eroded, kernel, anchor, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
            // All pixels nonzero means no dark one is left, the same stop as hasDark in
            // residueStepsOurs.
            if (cv::countNonZero(eroded) == width * height) {
                break;
            }
            cv::erode(eroded, opened, kernel, anchor);
            // The residue is what the opening lost. Where current is 0 and opened 255, the xor
            // gives 255, its inverse 0, and the skeleton turns dark; where they agree the inverse
            // is 255 and the skeleton keeps its value.
            cv::bitwise_xor(current, opened, residue);
            cv::bitwise_and(skeleton, ~residue, skeleton);
            cv::swap(current, eroded);
        }
        // The last level erodes to nothing, so its opening would be empty too and all of its dark
        // pixels are residue. The loop leaves before adding them.
        cv::bitwise_and(skeleton, current, skeleton);
        benchmark::ClobberMemory();
    }
    state.SetLabel("cv::dilate + cv::erode per level");
    state.SetItemsProcessed(state.iterations() * width * height);
}

// An unknown name is not reported: anything not matched here ends as CLOSE, the peer of openDark.
PeerKind peerOf(const std::string& routine)
{
    if (routine == "erodeDark") {
        return PeerKind::DILATE_WHITE_BORDER;
    }
    if (routine == "erodeDarkClipped") {
        return PeerKind::DILATE;
    }
    if (routine == "dilateDark") {
        return PeerKind::ERODE;
    }
    if (routine == "stampDark") {
        return PeerKind::ERODE_TURNED;
    }
    return routine == "closeDark" ? PeerKind::OPEN : PeerKind::CLOSE;
}
#endif

void registerPair(const std::string& key, const RoutineCase& routine, const ElementCase& element, int32_t width,
                  int32_t height)
{
    benchmark::RegisterBenchmark((key + "/ours").c_str(), runOurs, routine.routine, element, width, height)
        ->Unit(benchmark::kMicrosecond);
#if RAVKACAP_BENCH_OPENCV
    benchmark::RegisterBenchmark((key + "/peer").c_str(), runPeer, peerOf(routine.name), element, width, height)
        ->Unit(benchmark::kMicrosecond);
#endif
}

// Initialising this constant registers everything before main runs. The tables it reads stand
// above it in the file.
const bool registered = [] {
    // Six routines with six elements, plus the large disc once for each routine, make 42 pairs.
    for (const RoutineCase& routine : ROUTINES) {
        for (const ElementCase& element : ELEMENTS) {
            registerPair(std::string(routine.name) + "/" + element.key, routine, element, FRAME_WIDTH, FRAME_HEIGHT);
        }
        registerPair(std::string(routine.name) + "/1024-disc99", routine, DISC_99, 1024, 1024);
    }
    for (const int32_t side : {64, 128, 256, 512, 1024}) {
        benchmark::RegisterBenchmark(("erodeDark/sizes/" + std::to_string(side) + "/ours").c_str(), runOurs,
                                     ravkacap::erodeDark, ELEMENTS[2], side, side)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("dilateDark/sizes/" + std::to_string(side) + "/ours").c_str(), runOurs,
                                     ravkacap::dilateDark, ELEMENTS[4], side, side)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("closeDark/sizes/" + std::to_string(side) + "/ours").c_str(), runOurs,
                                     ravkacap::closeDark, ELEMENTS[0], side, side)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("collectOpeningResidues/frame/ours", residuesOurs, 101, FRAME_WIDTH, FRAME_HEIGHT)
        ->Unit(benchmark::kMicrosecond);
#if RAVKACAP_BENCH_OPENCV
    benchmark::RegisterBenchmark("collectOpeningResidues/frame/peer", residuesPeer, 101, FRAME_WIDTH, FRAME_HEIGHT)
        ->Unit(benchmark::kMicrosecond);
#endif
    benchmark::RegisterBenchmark("collectOpeningResidues/steps/ours", residuesOurs, 103, FRAME_WIDTH, FRAME_HEIGHT)
        ->Unit(benchmark::kMicrosecond);
    // The peer here is our own level walk, not OpenCV, so it is registered outside the #if. It
    // must use the same code, 103, as the line above for the two times to be comparable.
    benchmark::RegisterBenchmark("collectOpeningResidues/steps/peer", residueStepsOurs, 103, FRAME_WIDTH, FRAME_HEIGHT)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("collectOpeningResidues/2048/ours", residuesOurs, 101, 2048, 2048)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
