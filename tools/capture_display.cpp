#include "capture_display.h"

#include <nlohmann/json.hpp>

#include "command.h"
#include "printable_text.h"

namespace ravkacap::tool {

namespace {

// Standard output's failures are kept for the end of the command.
void flush(std::FILE* out)
{
    if (out == stdout) {
        flushStandardOutput();
    } else {
        std::fflush(out);
    }
}

}  // namespace

void CaptureDisplay::line(const std::string& raw)
{
    const std::string text = style_ == DisplayStyle::Json ? raw : escapeForTerminal(raw);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    flush(out_);
}

void CaptureDisplay::status(const std::string& text)
{
    if (style_ != DisplayStyle::StatusLine || text == shown_) {
        return;
    }
    // Carriage return and erase to the end of the line: the line is redrawn
    // where it stands.
    std::fprintf(out_, "\r\x1b[K%s", escapeForTerminal(text).c_str());
    flush(out_);
    shown_ = text;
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

void CaptureDisplay::saved(int index, int count, const std::string& path, const std::string& enhancedPath)
{
    if (style_ == DisplayStyle::Json) {
        nlohmann::json object = {{"index", index}, {"count", count}, {"path", printableText(path)}};
        if (!enhancedPath.empty()) {
            object["enhanced_path"] = printableText(enhancedPath);
        }
        line(object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
        return;
    }
    const std::string shown = shown_;
    clearStatus();
    const std::string counted = std::to_string(index) + "/" + std::to_string(count);
    line("image " + counted + " saved to " + path);
    if (!enhancedPath.empty()) {
        line("enhanced image " + counted + " saved to " + enhancedPath);
    }
    status(shown);
}

}  // namespace ravkacap::tool
