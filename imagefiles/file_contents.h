// Whole files read into memory, with a size cap so that no input can ask for
// more memory than its use needs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ravkacap {

// Reads the whole file into bytes. Refuses a file of more than maxBytes; on
// failure returns false with the reason in error.
bool readFileContents(const std::string& path, std::size_t maxBytes, std::vector<unsigned char>& bytes,
                      std::string& error);

} // namespace ravkacap
