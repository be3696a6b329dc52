// What 'ravkacap capture' tells the person at the sensor: on a terminal one
// status line, updated in place; otherwise plain lines; nothing but the
// saved images with --quiet; JSON lines with --json.
#pragma once

#include <cstdio>
#include <string>

namespace ravkacap::tool {

enum class DisplayStyle { StatusLine, PlainLines, Quiet, Json };

class CaptureDisplay {
public:
    // out: where the lines go (stderr when the image itself goes to stdout).
    CaptureDisplay(DisplayStyle style, std::FILE* out) : style_(style), out_(out) {}
    ~CaptureDisplay() { clearStatus(); }
    CaptureDisplay(const CaptureDisplay&) = delete;
    CaptureDisplay& operator=(const CaptureDisplay&) = delete;

    // The status line's text (a terminal only); redrawn at most when it changes.
    void status(const std::string& text);
    // A plain progress line, for pipes and files only ("waiting for finger").
    void progress(const std::string& line);
    // A saved image: always its own line, or a JSON object.
    void saved(int index, int count, const std::string& path, const std::string& enhancedPath);
    // Takes the status line away, so that an error shows on a clean line.
    void clearStatus();

private:
    void line(const std::string& text);

    DisplayStyle style_;
    std::FILE* out_;
    std::string shown_;
};

}  // namespace ravkacap::tool
