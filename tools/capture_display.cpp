#include "capture_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "command.h"
#include "printable_text.h"

namespace ravkacap::tool {

namespace {

constexpr int DEFAULT_COLUMNS = 80;

// Standard output's failures are kept for the end of the command.
void flush(std::FILE* out)
{
    if (out == stdout) {
        flushStandardOutput();
    } else {
        std::fflush(out);
    }
}

// The first columns characters of text (UTF-8, one column each).
std::string cutToColumns(const std::string& text, int columns)
{
    int counted = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if ((byte & 0xC0) != 0x80 && counted++ == columns) {
            return text.substr(0, at);
        }
    }
    return text;
}

}  // namespace

int CaptureDisplay::columns() const
{
    winsize size{};
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return DEFAULT_COLUMNS;
}

void CaptureDisplay::line(const std::string& raw)
{
    const std::string text = style_ == DisplayStyle::Json ? raw : escapeForTerminal(raw);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    flush(out_);
}

void CaptureDisplay::status(const std::string& text)
{
    if (style_ != DisplayStyle::StatusLine) {
        return;
    }
    // The last column stays free: a line that fills it wraps on some
    // terminals, and every redraw would then start a new line.
    const std::string fitted = cutToColumns(escapeForTerminal(text), columns() - 1);
    if (fitted == shown_) {
        return;
    }
    // Carriage return and erase to the end of the line: the line is redrawn
    // where it stands.
    std::fprintf(out_, "\r\x1b[K%s", fitted.c_str());
    flush(out_);
    shown_ = fitted;
}

void CaptureDisplay::clearStatus()
{
    if (style_ == DisplayStyle::StatusLine && !shown_.empty()) {
        std::fputs("\r\x1b[K", out_);
        flush(out_);
        shown_.clear();
    }
}

void CaptureDisplay::progress(const std::string& text)
{
    if (style_ == DisplayStyle::PlainLines) {
        line(text);
    }
}

void CaptureDisplay::summary(const std::string& text)
{
    if (style_ == DisplayStyle::StatusLine) {
        clearStatus();
        line(text);
    }
}

void CaptureDisplay::saved(const SavedImage& image, bool inPlace)
{
    if (style_ == DisplayStyle::Json) {
        nlohmann::json object = {
            {"index", image.index},
            {"count", image.count},
            {"saved", image.saved},
            {"path", printableText(image.path)},
            {"time", image.time},
            {"serial", nullptr},
            {"mean", image.measures.mean},
            {"darkness", image.measures.darkness},
            {"contrast", image.measures.contrast},
            {"ridge_blocks", image.measures.ridgeBlocks}};
        if (!image.serial.empty()) {
            object["serial"] = printableText(image.serial);
        }
        if (!image.enhancedPath.empty()) {
            object["enhanced_path"] = printableText(image.enhancedPath);
        }
        line(object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
        return;
    }
    if (inPlace && style_ == DisplayStyle::StatusLine) {
        return;
    }
    // The next status comes with the next poll.
    clearStatus();
    const std::string counted = std::to_string(image.saved) + "/" + std::to_string(image.count);
    line("image " + counted + " saved to " + image.path);
    if (!image.enhancedPath.empty()) {
        line("enhanced image " + counted + " saved to " + image.enhancedPath);
    }
}

}  // namespace ravkacap::tool
