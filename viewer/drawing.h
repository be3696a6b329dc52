// What the viewer draws, with cairo: the frame, the scrolling plot of the
// detector's measures, and the strip of handed-out images; and the words of
// the state banner.
#pragma once

#include <cairo.h>

#include <deque>
#include <string>
#include <vector>

#include "capture_worker.h"

namespace ravkacap::viewer {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

inline constexpr int FRAME_WIDTH = 256;
inline constexpr int FRAME_HEIGHT = 360;
// Frames the plot keeps.
inline constexpr std::size_t PLOT_FRAMES = 300;
// Images the strip keeps, newest first.
inline constexpr std::size_t STRIP_IMAGES = 12;
inline constexpr int THUMB_WIDTH = 64;
inline constexpr int THUMB_HEIGHT = 90;
inline constexpr int THUMB_GAP = 8;
inline constexpr int STRIP_TITLE_HEIGHT = 20;

// The frame centred in width x height at scale (0: as large as fits), or a
// dark area with a message when there is none yet. Returns the scale used.
double drawFrame(cairo_t* cr, const Frame* frame, int width, int height, const std::string& message, double scale);

// Contrast and change over the last frames against a y axis with ticks,
// the detector's levels as dashed lines named where they end, armed frames
// shaded and handed-out frames marked.
void drawPlot(cairo_t* cr, const std::deque<tool::TraceRow>& rows, int width, int height);

// Where drawPlot puts its y axis and its tick labels, in the plot's area.
Box plotAxisBox(int width, int height);

// The strip's title, then its images, newest first from the left, each with
// its time and frame; the boxes of the thumbnails drawn are put in slots.
void drawStrip(cairo_t* cr, const std::deque<HandedOutImage>& images, const std::string& title, int width, int height,
               std::vector<Box>* slots);

// The state banner: one large word for the person at the sensor, a line
// that says why, and its colour (a CSS class of the window).
struct Banner {
    std::string word;
    std::string detail;
    const char* style;
};
// rows: the newest last; problem: why no frames come, empty while they do.
Banner bannerFor(const std::deque<tool::TraceRow>& rows, Problem kind, const std::string& problem, bool paused);

// The measures of the grid, in its order, each with its value after row.
struct Measure {
    const char* name;
    std::string value;
};
std::vector<Measure> measuresOf(const tool::TraceRow& row);

}  // namespace ravkacap::viewer
