/*
 * Draws the viewer's frame area, plot and thumbnail strip with cairo and turns detector rows into
 * words for the banner and the measures grid. The drawing functions take a context and a size and
 * repaint the area from its background up, so they keep no state between calls. Frame pixels go
 * through paintFrame, which wraps them in a temporary cairo surface. The plot and the banner both
 * ask detectorLevels for the thresholds, so what is drawn and what is said rest on the same
 * numbers. Rows are expected oldest first, images newest first.
 */
#include "drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace ravkacap::viewer {

namespace {

// The plot's margins: tick labels on the left, level names on the right,
// the key above, frame numbers below.
constexpr double PLOT_LEFT = 44;
constexpr double PLOT_RIGHT = 112;
constexpr double PLOT_TOP = 22;
constexpr double PLOT_BOTTOM = 20;
// Values above this are clamped to the plot's top edge, so a curve running flat along the top may
// stand for anything from 16000 up. With PLOT_TICK it gives five grid lines: 0, 4000, 8000, 12000
// and 16000.
constexpr double PLOT_TOP_VALUE = 16000;
constexpr double PLOT_TICK = 4000;
constexpr int FRAME_TICK = 50;

// Components run from 0 to 1, as cairo takes them.
struct Colour {
    double r, g, b;
};
constexpr Colour CONTRAST{0.12, 0.47, 0.71};
constexpr Colour CHANGE{0.84, 0.15, 0.16};
constexpr Colour BACKGROUND{0.45, 0.45, 0.45};
constexpr Colour ARMED{0.86, 0.90, 0.96};
constexpr Colour TEXT{0.2, 0.2, 0.2};

void setColour(cairo_t* cr, const Colour& colour)
{
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
}

// A cairo surface of the grey frame, for scaling.
cairo_surface_t* frameSurface(const Frame& frame)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, FRAME_WIDTH, FRAME_HEIGHT);
    // On failure cairo returns an error surface, not null, and its data pointer can't be written
    // to. It is handed back as it is, so that the caller can destroy it like a good one.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        return surface;
    }
    // Cairo asks for a flush before its pixels are touched directly, and for mark_dirty
    // afterwards; without the latter it may go on using what it held before the writes.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // The stride is in bytes and chosen by cairo, so rows are found through it and not by assuming
    // 4 bytes times the width.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            // No bounds check here: the frame must hold 256 x 360 = 92160 bytes, which callers
            // have to make sure of.
            const uint32_t level = frame[static_cast<std::size_t>(y) * FRAME_WIDTH + static_cast<std::size_t>(x)];
            // RGB24 keeps a pixel in a native 32-bit word with the top byte unused. Repeating the
            // level in red, green and blue gives grey: 0x80 becomes 0x808080.
            row[x] = (level << 16) | (level << 8) | level;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Moves the origin to x, y first and scales second, so the offset stays in the caller's units. The
// save and restore pair keeps both changes from leaking into later drawing.
void paintFrame(cairo_t* cr, const Frame& frame, double x, double y, double width, double height)
{
    cairo_surface_t* surface = frameSurface(frame);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, width / FRAME_WIDTH, height / FRAME_HEIGHT);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Whole-number zooms show the sensor's pixels as they are.
    const bool exact = width / FRAME_WIDTH == static_cast<int>(width / FRAME_WIDTH) && width >= FRAME_WIDTH;
    // A width of 512 gives a ratio of exactly 2 and unsmoothed pixels. A 64-pixel thumbnail gives
    // 0.25, which the cast turns into 0, so it is smoothed.
    cairo_pattern_set_filter(cairo_get_source(cr), exact ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    // The restore has already dropped the context's reference to the surface, so this one is the
    // last and frees the pixels.
    cairo_surface_destroy(surface);
}

void selectFont(cairo_t* cr, double size, bool bold = false)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Measures in whatever font is selected at the time, so selectFont or showText must have run first
// with the size that will be drawn. The advance, unlike the inked width, counts spaces at the
// ends.
double textWidth(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// The y given is the text's baseline, not its top. The font stays selected afterwards, which the
// plot's key relies on to measure the name it has just drawn.
void showText(cairo_t* cr, double x, double y, const std::string& text, double size, bool bold = false)
{
    selectFont(cr, size, bold);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

}  // namespace

double drawFrame(cairo_t* cr, const Frame* frame, int width, int height, const std::string& message, double scale)
{
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
    cairo_paint(cr);
    if (scale <= 0) {
        // The smaller ratio wins, so the whole frame fits: an area of 800 x 720 gives min(3.125,
        // 2) = 2.
        scale = std::min(static_cast<double>(width) / FRAME_WIDTH, static_cast<double>(height) / FRAME_HEIGHT);
    }
    // The size test keeps frameSurface from reading past the end of a short or empty frame.
    if (frame != nullptr && frame->size() == static_cast<std::size_t>(FRAME_WIDTH) * FRAME_HEIGHT) {
        // Kept to the sensor's proportions, centred.
        const double shownWidth = FRAME_WIDTH * scale;
        const double shownHeight = FRAME_HEIGHT * scale;
        // When the zoomed frame is larger than the area the centring offset would be negative;
        // clamping it to 0 keeps the frame's top left corner in view.
        paintFrame(cr, *frame, std::max(0.0, (width - shownWidth) / 2), std::max(0.0, (height - shownHeight) / 2),
                   shownWidth, shownHeight);
    }
    if (!message.empty()) {
        cairo_set_source_rgb(cr, 1.0, 0.8, 0.3);
        showText(cr, 12, 24, message, 14);
    }
    return scale;
}

// Uses the same margins as drawPlot, so the two must change together. The width plays no part
// because the axis sits at the left: a height of 200 gives a box 44 wide and 158 high, starting at
// y 22.
Box plotAxisBox(int, int height)
{
    return {0, static_cast<int>(PLOT_TOP), static_cast<int>(PLOT_LEFT),
            static_cast<int>(height - PLOT_TOP - PLOT_BOTTOM)};
}

void drawPlot(cairo_t* cr, const std::deque<tool::TraceRow>& rows, int width, int height)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const tool::TraceLevels levels = tool::detectorLevels();
    const double left = PLOT_LEFT;
    const double top = PLOT_TOP;
    // The floor of 10 keeps the plot's size positive when the window is smaller than the margins.
    const double plotWidth = std::max(10.0, width - PLOT_LEFT - PLOT_RIGHT);
    const double plotHeight = std::max(10.0, height - PLOT_TOP - PLOT_BOTTOM);
    // 300 points have 299 gaps between them. At a width of 754 the plot is 754 - 44 - 112 = 598
    // wide and the step is 2.
    const double step = plotWidth / (PLOT_FRAMES - 1);
    const auto xAt = [&](std::size_t i) { return left + step * static_cast<double>(i); };
    // Turns the value upside down, since cairo's y grows downwards. With a plot 158 high, 4000
    // lands at 22 + 158 * 0.75 = 140.5.
    const auto yAt = [&](double value) {
        return top + plotHeight * (1 - std::clamp(value, 0.0, PLOT_TOP_VALUE) / PLOT_TOP_VALUE);
    };
    // Of 350 rows the plot starts at index 50. With fewer than 300 it starts at 0 and leaves the
    // right side empty.
    const std::size_t first = rows.size() > PLOT_FRAMES ? rows.size() - PLOT_FRAMES : 0;

    // Armed frames shaded, behind everything.
    setColour(cr, ARMED);
    for (std::size_t i = first; i < rows.size(); ++i) {
        if (rows[i].armed) {
            // Centred on the frame's x and one step wide, so neighbouring armed frames join into
            // one band. The rectangles gather in one path, filled once after the loop.
            cairo_rectangle(cr, xAt(i - first) - step / 2, top, step, plotHeight);
        }
    }
    cairo_fill(cr);

    // The y axis: grid lines and their values.
    cairo_set_line_width(cr, 1);
    selectFont(cr, 10);
    for (double value = 0; value <= PLOT_TOP_VALUE; value += PLOT_TICK) {
        // A line one pixel wide is sharp when its centre lies on a half pixel; on a whole number
        // it would blur over two rows.
        const double y = std::round(yAt(value)) + 0.5;
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, left, y);
        cairo_line_to(cr, left + plotWidth, y);
        cairo_stroke(cr);
        setColour(cr, TEXT);
        cairo_move_to(cr, left - 4, y);
        cairo_line_to(cr, left, y);
        cairo_stroke(cr);
        const std::string label = std::to_string(static_cast<int>(value));
        cairo_move_to(cr, left - 7 - textWidth(cr, label), y + 3.5);
        cairo_show_text(cr, label.c_str());
    }
    setColour(cr, TEXT);
    cairo_move_to(cr, left + 0.5, top);
    cairo_line_to(cr, left + 0.5, top + plotHeight);
    cairo_line_to(cr, left + plotWidth, top + plotHeight + 0.5);
    cairo_stroke(cr);
    // The x axis: frame numbers.
    for (std::size_t i = first; i < rows.size(); ++i) {
        // Ticks follow the frame's own number, not its place in the plot, so labels scroll along
        // with the curves.
        if (rows[i].frame % FRAME_TICK != 0) {
            continue;
        }
        const double x = std::round(xAt(i - first)) + 0.5;
        cairo_move_to(cr, x, top + plotHeight);
        cairo_line_to(cr, x, top + plotHeight + 4);
        cairo_stroke(cr);
        const std::string label = std::to_string(rows[i].frame);
        cairo_move_to(cr, x - textWidth(cr, label) / 2, top + plotHeight + 15);
        cairo_show_text(cr, label.c_str());
    }

    // The levels, dashed, each named where it ends; names that would touch
    // are moved apart.
    struct Level {
        double value;
        Colour colour;
        std::string name;
        double y;
    };
    // The clear change line is a sum: it lies clearChangeMargin above the background level. The y
    // of 0 is a placeholder until the loop below sets it.
    std::vector<Level> lines = {{static_cast<double>(levels.presenceContrast), CONTRAST, "presence", 0},
                                {static_cast<double>(levels.backgroundContrast), BACKGROUND, "background", 0},
                                {static_cast<double>(levels.backgroundContrast + levels.clearChangeMargin), CHANGE,
                                 "clear change", 0}};
    const double dash[] = {4, 3};
    for (Level& line : lines) {
        // Two appends: GCC 12 at -O3 sees a false overlap in " " + string.
        line.name += ' ';
        line.name += std::to_string(static_cast<int>(line.value));
        line.y = yAt(line.value);
        setColour(cr, line.colour);
        cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, left, line.y);
        cairo_line_to(cr, left + plotWidth, line.y);
        cairo_stroke(cr);
    }
    // Back to solid lines; the dash pattern would otherwise carry over to the image marks, the
    // curves and the key.
    cairo_set_dash(cr, nullptr, 0, 0);
    std::sort(lines.begin(), lines.end(), [](const Level& a, const Level& b) { return a.y < b.y; });
    constexpr double LABEL_SPACING = 12;
    std::vector<double> labelY;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Works from the top down, which is why the lines are sorted by y first. Heights of 100,
        // 105 and 130 give names at 100, 112 and 130; the dashed lines themselves stay at their
        // true levels.
        labelY.push_back(i == 0 ? lines[i].y : std::max(lines[i].y, labelY.back() + LABEL_SPACING));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        setColour(cr, lines[i].colour);
        showText(cr, left + plotWidth + 4, labelY[i] + 3.5, lines[i].name, 10);
    }

    // Images handed out, then the curves.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 2);
    for (std::size_t i = first; i < rows.size(); ++i) {
        if (rows[i].image == 1) {
            cairo_move_to(cr, xAt(i - first), top);
            cairo_line_to(cr, xAt(i - first), top + plotHeight);
            cairo_stroke(cr);
        }
    }
    // The member pointer picks which measure to draw, so both curves share the same scaling and
    // clamping. A single row yields a lone starting point and no visible line.
    const auto curve = [&](int tool::TraceRow::*field, const Colour& colour) {
        setColour(cr, colour);
        cairo_set_line_width(cr, 1.5);
        for (std::size_t i = first; i < rows.size(); ++i) {
            const double x = xAt(i - first);
            const double y = yAt(rows[i].*field);
            if (i == first) {
                cairo_move_to(cr, x, y);
            } else {
                cairo_line_to(cr, x, y);
            }
        }
        cairo_stroke(cr);
    };
    curve(&tool::TraceRow::contrast, CONTRAST);
    curve(&tool::TraceRow::change, CHANGE);

    // The key, above the plot.
    double x = left;
    // Each call draws at x and then moves x on, so the order of the calls is the order of the key.
    // A name 40 wide moves it by 18 + 40 + 14 = 72.
    const auto key = [&](const Colour& colour, const std::string& name, bool block) {
        setColour(cr, colour);
        if (block) {
            cairo_rectangle(cr, x, 6, 14, 10);
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, x, 11);
            cairo_line_to(cr, x + 14, 11);
            cairo_stroke(cr);
        }
        setColour(cr, TEXT);
        showText(cr, x + 18, 15, name, 10);
        x += 18 + textWidth(cr, name) + 14;
    };
    key(CONTRAST, "contrast", false);
    key(CHANGE, "change", false);
    key(Colour{0, 0, 0}, "image handed out", false);
    key(ARMED, "armed (background held)", true);
    setColour(cr, TEXT);
    showText(cr, left + plotWidth + 4, 15, "block variance", 10);
}

void drawStrip(cairo_t* cr, const std::deque<HandedOutImage>& images, const std::string& title, int width, int height,
               std::vector<Box>* slots)
{
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
    cairo_paint(cr);
    setColour(cr, TEXT);
    showText(cr, THUMB_GAP, 15, title, 12, true);
    const int top = STRIP_TITLE_HEIGHT + 4;
    int x = THUMB_GAP;
    for (const HandedOutImage& image : images) {
        // Stops before a thumbnail that would be cut off. At a width of 300 the images start at 8,
        // 80, 152 and 224; a fifth at 296 would need 360.
        if (x + THUMB_WIDTH > width) {
            break;
        }
        paintFrame(cr, image.pixels, x, top, THUMB_WIDTH, THUMB_HEIGHT);
        if (slots != nullptr) {
            // Boxes are appended in the order of images and the vector is not cleared here. Given
            // an empty vector, box i belongs to image i; there may be fewer boxes than images.
            slots->push_back({x, top, THUMB_WIDTH, THUMB_HEIGHT});
        }
        const std::time_t time = std::chrono::system_clock::to_time_t(image.time);
        std::tm local{};
        localtime_r(&time, &local);
        char label[32];
        std::strftime(label, sizeof label, "%H:%M:%S", &local);
        setColour(cr, TEXT);
        showText(cr, x, top + THUMB_HEIGHT + 13, label, 10);
        showText(cr, x, top + THUMB_HEIGHT + 25, "frame " + std::to_string(image.frame), 10);
        x += THUMB_WIDTH + THUMB_GAP;
    }
    if (images.empty()) {
        cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
        showText(cr, THUMB_GAP, top + (height - top) / 2.0,
                 "images that detected mode hands out appear here, newest first", 12);
    }
}

// The first case that matches wins, so the order matters: a sensor problem hides everything else,
// and the test for no rows must come before rows.back().
Banner bannerFor(const std::deque<tool::TraceRow>& rows, Problem kind, const std::string& problem, bool paused)
{
    if (!problem.empty()) {
        const char* word = kind == Problem::NoSensor   ? "No sensor"
                           : kind == Problem::NotReady ? "Sensor not ready"
                                                       : "No frames";
        return {word, problem + "; trying again", "banner-problem"};
    }
    if (rows.empty()) {
        return {"Waiting", "for the sensor's first frame", "banner-idle"};
    }
    if (paused) {
        return {"Paused", "Space or Resume reads frames again", "banner-idle"};
    }
    const tool::TraceRow& row = rows.back();
    // An image stays in the banner while the detector waits for the finger
    // to go: the person has done their part.
    bool imageSinceIdle = false;
    // Walks back from the newest row to the last image or armed frame, whichever is met first.
    // Armed, image, idle, idle finds the image; image, armed, idle stops at the armed frame, and
    // the banner asks for the finger to be lifted. The image test comes first so that a row with
    // both counts as an image.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (it->image == 1) {
            imageSinceIdle = true;
            break;
        }
        if (it->armed) {
            break;
        }
    }
    if (row.image == 1 || (!row.armed && imageSinceIdle)) {
        return {"Image taken", "lift the finger", "banner-image"};
    }
    if (!row.armed) {
        return {"Lift the finger", "waiting for an empty sensor to take a background", "banner-lift"};
    }
    // Hits keep this state up even when the contrast falls below the presence level for a frame.
    if (row.contrast >= tool::detectorLevels().presenceContrast || row.hits > 0) {
        return {"Finger seen", "hold still", "banner-seen"};
    }
    return {"Place a finger", "the detector holds a background and watches", "banner-place"};
}

// The order here is the order of the grid, and the list has the same length and names for any row,
// so values can be matched to cells by position.
std::vector<Measure> measuresOf(const tool::TraceRow& row)
{
    return {{"frame", std::to_string(row.frame)},
            {"state", row.armed ? "armed" : "idle"},
            {"background", row.backgroundTaken ? "taken now" : "kept"},
            {"mean", std::to_string(row.mean)},
            {"darkness", std::to_string(row.darkness)},
            {"contrast", std::to_string(row.contrast)},
            {"ridge blocks", std::to_string(row.ridgeBlocks)},
            {"change", std::to_string(row.change)},
            {"changed blocks", std::to_string(row.changedBlocks)},
            {"hits", std::to_string(row.hits)}};
}

}  // namespace ravkacap::viewer
