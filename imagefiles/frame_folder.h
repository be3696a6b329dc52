// A folder of recorded frames: which files it holds and in what order they
// are replayed. The simulator's replay and the tool's trace read folders
// alike, so that a trace follows the frames in the order a replay gives.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ravkacap {

// Name order with runs of digits compared by their value, so that
// image-999 comes before image-1000; otherwise byte order.
bool frameNameBefore(const std::string& a, const std::string& b);

// True for a .pgm or .png name, in any letter case.
bool isFrameFileName(const std::string& name);

// The paths of the first `limit` regular .pgm and .png files of folder in
// frame order; total receives how many there are in all. An unreadable
// folder gives none.
std::vector<std::string> listFrameFiles(const std::string& folder, std::size_t limit, std::size_t& total);

}  // namespace ravkacap
