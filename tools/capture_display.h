// What 'ravkacap capture' tells the person at the sensor: on a terminal one
// status line, updated in place; otherwise plain lines; nothing but the
// saved images with --quiet; JSON lines with --json.
#pragma once

#include <cstdio>
#include <string>

#include "detector_trace.h"

namespace ravkacap::tool {

enum class DisplayStyle { StatusLine, PlainLines, Quiet, Json };

// One saved image, as its line or JSON object tells it.
struct SavedImage {
    int saved = 0;        // images of this run so far, with this one
    int count = 0;        // images the run saves
    long long index = 0;  // its number, as in its name and metadata
    std::string path;
    std::string enhancedPath;  // empty without --enhance
    std::string time;          // ISO 8601 UTC
    std::string serial;        // empty when the sensor gave none
    ImageMeasures measures;
};

class CaptureDisplay {
public:
    // out: where the lines go (stderr when the image itself goes to stdout).
    CaptureDisplay(DisplayStyle style, std::FILE* out) : style_(style), out_(out) {}
    ~CaptureDisplay() { clearStatus(); }
    CaptureDisplay(const CaptureDisplay&) = delete;
    CaptureDisplay& operator=(const CaptureDisplay&) = delete;

    bool onTerminal() const { return style_ == DisplayStyle::StatusLine; }

    // The status line's text (a terminal only), cut to the terminal's width
    // (80 columns when it tells none) rather than wrapped; redrawn only when
    // what shows of it changes.
    void status(const std::string& text);
    // A plain progress line, for pipes and files only ("waiting for finger").
    void progress(const std::string& line);
    // A saved image: its own line, or a JSON object. With inPlace a terminal
    // shows it on the status line only. Either way the status line goes
    // until the next status().
    void saved(const SavedImage& image, bool inPlace);
    // A closing line on a terminal only, in place of the status line.
    void summary(const std::string& line);
    // Takes the status line away, so that an error shows on a clean line.
    void clearStatus();

private:
    void line(const std::string& text);
    int columns() const;

    DisplayStyle style_;
    std::FILE* out_;
    std::string shown_;  // what the terminal shows
};

}  // namespace ravkacap::tool
