/*
 * Reads a square grid of 0 and 1 cells from text into a flat array, row after row.
 * readElementCells loads a file of limited size and hands its text to parseElementCells, which
 * checks the characters, the row lengths and the shape. Both return false on failure and leave
 * cells and side as they were.
 */
#include "element_cells.h"

#include <string>
#include <vector>

#include "file_contents.h"
#include "image_operations.h"

namespace ravkacap::tool {

bool parseElementCells(std::string_view text, std::vector<uint8_t>& cells, int32_t& side, std::string& error)
{
    std::vector<uint8_t> read;
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            // The last line may lack its newline; at then moves past the end and the loop stops.
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        // Accepts files with CRLF line ends.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Skipped lines still count in lineNumber, so errors name the line as an editor shows it.
        // A comment needs its # in the first column; after a blank it is rejected as a cell.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') {
            continue;
        }
        std::size_t count = 0;
        // Blanks between cells are optional: "1 0 1" and "101" both give three cells.
        for (char c : line) {
            if (c == ' ' || c == '\t') {
                continue;
            }
            if (c != '0' && c != '1') {
                error = "line " + std::to_string(lineNumber) + ": '" + std::string(1, c) +
                        "' is not a cell (use 0 or 1)";
                return false;
            }
            read.push_back(c == '1' ? 1 : 0);
            ++count;
        }
        // The first row with cells sets the width for the rest.
        if (rows == 0) {
            columns = count;
        } else if (count != columns) {
            error = "line " + std::to_string(lineNumber) + ": " + std::to_string(count) +
                    " cells where the first row has " + std::to_string(columns);
            return false;
        }
        ++rows;
        // Checked at each row, so an oversized grid ends the reading early, and the side fits an
        // int32_t.
        if (rows > static_cast<std::size_t>(MAX_ELEMENT_SIDE) || columns > static_cast<std::size_t>(MAX_ELEMENT_SIDE)) {
            error = "the element is larger than " + std::to_string(MAX_ELEMENT_SIDE) + " x " +
                    std::to_string(MAX_ELEMENT_SIDE) + " cells";
            return false;
        }
    }
    if (rows == 0) {
        error = "no rows of cells";
        return false;
    }
    if (rows != columns) {
        error = std::to_string(rows) + " rows of " + std::to_string(columns) + " cells: the element must be square";
        return false;
    }
    // The results are handed over after the last check, so a failed call does not leave half a
    // grid.
    cells = std::move(read);
    side = static_cast<int32_t>(rows);
    return true;
}

bool readElementCells(const std::string& path, std::vector<uint8_t>& cells, int32_t& side, std::string& error)
{
    std::vector<unsigned char> bytes;
    if (!readFileContents(path, MAX_CELLS_FILE_BYTES, bytes, error)) {
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    return parseElementCells(text, cells, side, error);
}

}  // namespace ravkacap::tool
