#include "drawing.h"

#include <algorithm>
#include <ctime>

namespace ravkacap::viewer {

namespace {

constexpr int FRAME_WIDTH = 256;
constexpr int FRAME_HEIGHT = 360;

// A cairo surface of the grey frame, for scaling.
cairo_surface_t* frameSurface(const Frame& frame)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, FRAME_WIDTH, FRAME_HEIGHT);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        return surface;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            const uint32_t level = frame[static_cast<std::size_t>(y) * FRAME_WIDTH + static_cast<std::size_t>(x)];
            row[x] = (level << 16) | (level << 8) | level;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

void paintFrame(cairo_t* cr, const Frame& frame, double x, double y, double width, double height)
{
    cairo_surface_t* surface = frameSurface(frame);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, width / FRAME_WIDTH, height / FRAME_HEIGHT);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

void showText(cairo_t* cr, double x, double y, const std::string& text, double size)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

}  // namespace

void drawFrame(cairo_t* cr, const Frame* frame, int width, int height, const std::string& message)
{
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
    cairo_paint(cr);
    if (frame != nullptr && frame->size() == static_cast<std::size_t>(FRAME_WIDTH) * FRAME_HEIGHT) {
        // Kept to the sensor's proportions, centred.
        const double scale =
            std::min(static_cast<double>(width) / FRAME_WIDTH, static_cast<double>(height) / FRAME_HEIGHT);
        const double shownWidth = FRAME_WIDTH * scale;
        const double shownHeight = FRAME_HEIGHT * scale;
        paintFrame(cr, *frame, (width - shownWidth) / 2, (height - shownHeight) / 2, shownWidth, shownHeight);
    }
    if (!message.empty()) {
        cairo_set_source_rgb(cr, 1.0, 0.8, 0.3);
        showText(cr, 12, 24, message, 14);
    }
}

void drawPlot(cairo_t* cr, const std::deque<tool::TraceRow>& rows, int width, int height)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const tool::TraceLevels levels = tool::detectorLevels();
    const double top = 16000;
    const double left = 8;
    const double plotWidth = width - 16;
    const double plotHeight = height - 28;
    const auto xAt = [&](std::size_t i) { return left + plotWidth * static_cast<double>(i) / (PLOT_FRAMES - 1); };
    const auto yAt = [&](double value) { return 8 + plotHeight * (1 - std::clamp(value, 0.0, top) / top); };
    const std::size_t first = rows.size() > PLOT_FRAMES ? rows.size() - PLOT_FRAMES : 0;

    for (std::size_t i = first; i < rows.size(); ++i) {
        if (rows[i].armed) {
            cairo_set_source_rgb(cr, 1.0, 0.93, 0.85);
            cairo_rectangle(cr, xAt(i - first) - plotWidth / (2.0 * PLOT_FRAMES), 8, plotWidth / PLOT_FRAMES,
                            plotHeight);
            cairo_fill(cr);
        }
    }
    const struct {
        double value;
        double r, g, b;
    } lines[] = {{static_cast<double>(levels.presenceContrast), 0.12, 0.47, 0.71},
                 {static_cast<double>(levels.backgroundContrast), 0.5, 0.5, 0.5},
                 {static_cast<double>(levels.backgroundContrast + levels.clearChangeMargin), 0.84, 0.15, 0.16}};
    const double dash[] = {4, 3};
    cairo_set_line_width(cr, 1);
    for (const auto& line : lines) {
        cairo_set_source_rgb(cr, line.r, line.g, line.b);
        cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, left, yAt(line.value));
        cairo_line_to(cr, left + plotWidth, yAt(line.value));
        cairo_stroke(cr);
    }
    cairo_set_dash(cr, nullptr, 0, 0);
    for (std::size_t i = first; i < rows.size(); ++i) {
        if (rows[i].image == 1) {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, xAt(i - first), 8);
            cairo_line_to(cr, xAt(i - first), 8 + plotHeight);
            cairo_stroke(cr);
        }
    }
    const auto curve = [&](int tool::TraceRow::*field, double r, double g, double b) {
        cairo_set_source_rgb(cr, r, g, b);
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
    curve(&tool::TraceRow::contrast, 0.12, 0.47, 0.71);
    curve(&tool::TraceRow::change, 0.84, 0.15, 0.16);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    showText(cr, left, height - 6,
             "contrast (blue), change (red); levels: presence " + std::to_string(levels.presenceContrast) +
                 ", background " + std::to_string(levels.backgroundContrast) + ", clear change " +
                 std::to_string(levels.backgroundContrast + levels.clearChangeMargin) + "; black: image; shaded: armed",
             10);
}

void drawStrip(cairo_t* cr, const std::deque<HandedOutImage>& images, int width, int height, std::vector<Box>* slots)
{
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
    cairo_paint(cr);
    int x = THUMB_GAP;
    for (const HandedOutImage& image : images) {
        if (x + THUMB_WIDTH > width) {
            break;
        }
        paintFrame(cr, image.pixels, x, THUMB_GAP, THUMB_WIDTH, THUMB_HEIGHT);
        if (slots != nullptr) {
            slots->push_back({x, THUMB_GAP, THUMB_WIDTH, THUMB_HEIGHT});
        }
        const std::time_t time = std::chrono::system_clock::to_time_t(image.time);
        std::tm local{};
        localtime_r(&time, &local);
        char label[32];
        std::strftime(label, sizeof label, "%H:%M:%S", &local);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        showText(cr, x, THUMB_GAP + THUMB_HEIGHT + 14, label, 10);
        x += THUMB_WIDTH + THUMB_GAP;
    }
    if (images.empty()) {
        cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
        showText(cr, THUMB_GAP, height / 2.0, "images that detected mode hands out appear here, newest first", 12);
    }
}

std::string measuresText(const tool::TraceRow& row)
{
    return "frame " + std::to_string(row.frame) + (row.image == 1 ? "   IMAGE" : "") + "\n" + "state " +
           (row.armed ? "armed (background held)" : "idle (waiting for an empty sensor)") + "\n" + "background " +
           (row.backgroundTaken ? "taken at this frame" : "kept") + "\n" + "mean " + std::to_string(row.mean) +
           "   darkness " + std::to_string(row.darkness) + "\n" + "contrast " + std::to_string(row.contrast) +
           "   ridge blocks " + std::to_string(row.ridgeBlocks) + "\n" + "change " + std::to_string(row.change) +
           "   changed blocks " + std::to_string(row.changedBlocks) + "\n" + "hits " + std::to_string(row.hits);
}

}  // namespace ravkacap::viewer
