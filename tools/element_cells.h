// Structuring elements written as text, for 'ravkacap image ... --cells FILE':
// one row of the square element per line, one character per cell, 1 for a
// member and 0 for none. Spaces and tabs between cells are ignored; empty
// lines and lines starting with '#' are skipped. For example, a cross:
//   010
//   111
//   010
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ravkacap::tool {

// The largest cells file read: far more than a side of MAX_ELEMENT_SIDE
// needs, with room for comments.
inline constexpr std::size_t MAX_CELLS_FILE_BYTES = 1024 * 1024;

// Fills cells with side x side bytes (1 for a member, 0 for none), row by
// row. On a malformed text returns false with the reason in error.
bool parseElementCells(std::string_view text, std::vector<uint8_t>& cells, int32_t& side, std::string& error);

// The same, from a file; an unreadable file is reported in error.
bool readElementCells(const std::string& path, std::vector<uint8_t>& cells, int32_t& side, std::string& error);

}  // namespace ravkacap::tool
