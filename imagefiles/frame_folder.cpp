/*
 * Picks the frame files of a folder and returns their paths in replay order. listFrameFiles
 * filters the directory entries by name and type, then passes them through a bounded heap ordered
 * by frameNameBefore. That comparison must stay a strict ordering that separates any two different
 * names, or the result would depend on the order in which the directory is read.
 */
#include "frame_folder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <queue>

namespace ravkacap {

bool frameNameBefore(const std::string& a, const std::string& b)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) {
                ++endA;
            }
            while (endB < b.size() && isDigit(b[endB])) {
                ++endB;
            }
            std::size_t startA = i;
            std::size_t startB = j;
            // Leading zeros are skipped, but the last digit stays, so 000 compares as 0.
            while (startA + 1 < endA && a[startA] == '0') {
                ++startA;
            }
            while (startB + 1 < endB && b[startB] == '0') {
                ++startB;
            }
            const std::size_t lengthA = endA - startA;
            const std::size_t lengthB = endB - startB;
            // Without leading zeros the longer run is the larger number: 999 has 3 digits and 1000
            // has 4. Nothing is converted to an integer, so long runs cannot overflow.
            if (lengthA != lengthB) {
                return lengthA < lengthB;
            }
            const int order = a.compare(startA, lengthA, b, startB, lengthB);
            if (order != 0) {
                return order < 0;
            }
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) {
                // Compared as unsigned, so bytes above 127 sort after ASCII whether or not char is
                // signed.
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            }
            ++i;
            ++j;
        }
    }
    if (i < a.size() || j < b.size()) {
        // At least one name is used up here; the one that ends first comes first.
        return j < b.size();
    }
    return a < b;  // equal values written differently (007 and 7): a fixed order
}

bool isFrameFileName(const std::string& name)
{
    std::string extension = std::filesystem::path(name).extension().string();
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".pgm" || extension == ".png";
}

namespace {

struct NameAfter {
    bool operator()(const std::string& a, const std::string& b) const { return frameNameBefore(a, b); }
};

}  // namespace

std::vector<std::string> listFrameFiles(const std::string& folder, std::size_t limit, std::size_t& total)
{
    // Only the first `limit` names are kept, the last of them on top, so a
    // huge folder costs no more memory than the limit.
    std::priority_queue<std::string, std::vector<std::string>, NameAfter> firstNames;
    total = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        std::error_code ignored;
        std::string name = entries->path().filename().string();
        // An entry whose type cannot be determined counts as not regular and is skipped.
        if (!isFrameFileName(name) || !entries->is_regular_file(ignored)) {
            continue;
        }
        ++total;
        if (firstNames.size() < limit) {
            firstNames.push(std::move(name));
        } else if (limit > 0 && frameNameBefore(name, firstNames.top())) {
            // With a limit of 2 and image-3 and image-10 held, image-9 replaces image-10.
            firstNames.pop();
            firstNames.push(std::move(name));
        }
    }
    std::vector<std::string> paths(firstNames.size());
    // The heap yields the last name first, so the paths are filled from the back.
    for (auto slot = paths.rbegin(); slot != paths.rend(); ++slot) {
        *slot = (std::filesystem::path(folder) / firstNames.top()).string();
        firstNames.pop();
    }
    return paths;
}

}  // namespace ravkacap
