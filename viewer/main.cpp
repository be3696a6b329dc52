// ravkacap-viewer: a desktop window on a sensor, its finger detector and
// the images detected mode hands out, live.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "viewer_window.h"

namespace {

const char* const USAGE =
    "usage: ravkacap-viewer [--device N] [--out DIR] [--snapshot FILE.png --frames N]\n"
    "\n"
    "Shows the sensor live: every frame (read in raw mode), the finger\n"
    "detector's state and measures for each frame as 'ravkacap trace' computes\n"
    "them, a plot of the last 300 frames with the detector's levels, and the\n"
    "images that detected mode would hand out, newest first. Pause, save the\n"
    "current frame or each handed-out image (PNG, into DIR), enhance the shown\n"
    "frame's contrast, or choose another sensor from the window.\n"
    "\n"
    "Options:\n"
    "  --device N          the sensor to show first, an index from\n"
    "                      'ravkacap list' (default 0)\n"
    "  --out DIR           folder for saved frames and images (default captures)\n"
    "  --snapshot FILE     run --frames N frames, save the window as a PNG and\n"
    "  --frames N          exit; prints where the frame and the images are\n"
    "\n"
    "Exit status: 0; 1 when the snapshot cannot be written; 2 for a bad option.\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "ravkacap-viewer: %s (see 'ravkacap-viewer --help')\n", message.c_str());
    return 2;
}

bool parseCount(const char* text, int low, int high, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ravkacap::viewer::ViewerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--device" && hasValue) {
            if (!parseCount(argv[++i], 0, 127, options.device)) {
                return usageError(std::string("bad device '") + argv[i] + "': need 0 to 127");
            }
        } else if (arg == "--frames" && hasValue) {
            if (!parseCount(argv[++i], 1, 1000000, options.frames)) {
                return usageError(std::string("bad frame count '") + argv[i] + "': need 1 to 1000000");
            }
        } else if (arg == "--snapshot" && hasValue) {
            options.snapshot = argv[++i];
        } else if (arg == "--out" && hasValue) {
            options.folder = argv[++i];
        } else {
            return usageError("unknown or incomplete option '" + arg + "'");
        }
    }
    if (!options.snapshot.empty() && options.frames == 0) {
        return usageError("--snapshot needs --frames N");
    }
    GtkApplication* application = gtk_application_new("org.ravkacap.Viewer", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GtkApplication* app, gpointer data) {
                         new ravkacap::viewer::ViewerWindow(app,
                                                            *static_cast<ravkacap::viewer::ViewerOptions*>(data));
                     }),
                     &options);
    char* programName = argv[0];
    const int status = g_application_run(G_APPLICATION(application), 1, &programName);
    g_object_unref(application);
    return status != 0 ? status : ravkacap::viewer::ViewerWindow::exitStatus();
}
