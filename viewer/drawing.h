// What the viewer draws, with cairo: the frame, the scrolling plot of the
// detector's measures, and the strip of handed-out images.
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

// Frames the plot keeps.
inline constexpr std::size_t PLOT_FRAMES = 300;
// Images the strip keeps, newest first.
inline constexpr std::size_t STRIP_IMAGES = 12;
inline constexpr int THUMB_WIDTH = 64;
inline constexpr int THUMB_HEIGHT = 90;
inline constexpr int THUMB_GAP = 8;

// The frame scaled to fill width x height, or a dark area with a message
// when there is none yet.
void drawFrame(cairo_t* cr, const Frame* frame, int width, int height, const std::string& message);

// Contrast and change over the last frames, the detector's levels as lines,
// armed frames shaded and handed-out frames marked.
void drawPlot(cairo_t* cr, const std::deque<tool::TraceRow>& rows, int width, int height);

// The images, newest first from the left, each with its time; the boxes of
// the thumbnails drawn are put in slots.
void drawStrip(cairo_t* cr, const std::deque<HandedOutImage>& images, int width, int height, std::vector<Box>* slots);

// The detector's state and measures after a frame, a line each.
std::string measuresText(const tool::TraceRow& row);

}  // namespace ravkacap::viewer
