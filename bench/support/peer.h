// OpenCV, the library people otherwise reach for, as the peer of each
// routine in the same program. The benchmarks build without it; then only
// ours run and the report shows no ratio.
#pragma once

#if RAVKACAP_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#if RAVKACAP_BENCH_XIMGPROC
#include <opencv2/ximgproc.hpp>
#endif
#endif

#include <cstdint>
#include <vector>

namespace ravkacap::bench {

#if RAVKACAP_BENCH_OPENCV
// A single-threaded OpenCV, as the library is: set once before timing.
inline void singleThreadedPeer()
{
    cv::setNumThreads(1);
}

// A view of a raster of ours as an 8-bit single-channel matrix.
inline cv::Mat asMat(std::vector<uint8_t>& raster, int32_t width, int32_t height)
{
    return cv::Mat(height, width, CV_8UC1, raster.data());
}
#endif

}  // namespace ravkacap::bench
