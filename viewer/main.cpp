// ravkacap-viewer: a desktop window on a sensor, its finger detector and
// the images detected mode hands out, live.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "printable_text.h"
#include "viewer_window.h"

namespace {

// Kept by hand beside the option table in readOptions: defaults, ranges and exit statuses given
// here have to be changed along with the code that applies them.
const char* const USAGE =
    "usage: ravkacap-viewer [--device N] [--out DIR] [--zoom fit|1|2] [--record]\n"
    "                       [--snapshot FILE.png --frames N [--switch-to M]]\n"
    "\n"
    "Shows the sensor live: every frame (read in raw mode), the finger\n"
    "detector's state and measures for each frame as 'ravkacap trace' computes\n"
    "them, a plot of the last 300 frames with the detector's levels, and the\n"
    "images that detected mode would hand out, newest first. Pause (Space),\n"
    "save the current frame (Ctrl+S) or each handed-out image (PNG, into DIR),\n"
    "record every frame into a folder that 'ravkacap trace' reads (Ctrl+R),\n"
    "zoom the frame, enhance its contrast, or choose another sensor; F11 is\n"
    "full screen, Ctrl+Q quits.\n"
    "\n"
    "Options:\n"
    "  --device N          the sensor to show first, an index from\n"
    "                      'ravkacap list' (default 0)\n"
    "  --out DIR           folder for saved frames, images and recordings\n"
    "                      (default captures)\n"
    "  --zoom fit|1|2      the frame fitted to the window (default), or at 1 or\n"
    "                      2 screen pixels a sensor pixel, scrolling\n"
    "  --record            record from the first frame, as the Record button\n"
    "  --snapshot FILE     run --frames N frames, save the window as a PNG and\n"
    "  --frames N          exit; prints where the frame and the images are.\n"
    "                      It gives up when no frame comes for 10 seconds.\n"
    "                      --frames needs --snapshot.\n"
    "  --switch-to M       with --snapshot: then choose sensor M, as from the\n"
    "                      list, and run N frames of it before the snapshot\n"
    "\n"
    "Exit status: 0; 1 when the snapshot cannot be written; 2 for a bad option;\n"
    "when a snapshot gives up waiting for frames, 3 (no such sensor), 4 (not\n"
    "ready), 5 (the sensor fails) or 6 (no frame in time).\n";

// The message can quote text from the command line, so it goes through printableText before it
// reaches the terminal. Returning the exit status lets callers report and leave in one statement.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "ravkacap-viewer: %s (see 'ravkacap-viewer --help')\n",
                 ravkacap::printableText(message).c_str());
    return 2;
}

// The whole text must be a decimal number from low to high: "12x" stops at the x and fails, and so
// does empty text, where strtol moves nowhere. A number too large for long comes back as the limit
// of long, which the ranges used here reject. On failure out keeps its old value.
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

// The options as GLib's parser leaves them; the numbers are read as text,
// so that a bad one is reported as the viewer's other mistakes are.
struct OptionValues {
    OptionValues() = default;
    // GLib's parser allocates the strings it stores, so they are freed here on whichever path
    // readOptions returns by. Options that were not given stay null, which g_free accepts.
    ~OptionValues()
    {
        for (gchar* text : {device, frames, snapshot, folder, switchTo, zoom}) {
            g_free(text);
        }
    }
    OptionValues(const OptionValues&) = delete;
    OptionValues& operator=(const OptionValues&) = delete;

    gchar* device = nullptr;
    gchar* frames = nullptr;
    gchar* snapshot = nullptr;
    gchar* folder = nullptr;
    gchar* switchTo = nullptr;
    gchar* zoom = nullptr;
    // Must be gboolean, not bool: GLib writes a full gboolean through the pointer in the option
    // table, which is wider than a C++ bool.
    gboolean record = FALSE;
    gboolean help = FALSE;
};

// Reads the command line into options. Returns -1 when the viewer should
// start, otherwise the exit status: 0 after --help, 2 after a usage error.
int readOptions(gchar*** arguments, ravkacap::viewer::ViewerOptions& options)
{
    OptionValues values;
    const GOptionEntry entries[] = {
        {"device", 0, 0, G_OPTION_ARG_STRING, &values.device, "the sensor to show first", "N"},
        {"out", 0, 0, G_OPTION_ARG_FILENAME, &values.folder, "folder for saved frames and images", "DIR"},
        {"snapshot", 0, 0, G_OPTION_ARG_FILENAME, &values.snapshot, "save the window as a PNG and exit", "FILE"},
        {"frames", 0, 0, G_OPTION_ARG_STRING, &values.frames, "frames to run before the snapshot", "N"},
        {"switch-to", 0, 0, G_OPTION_ARG_STRING, &values.switchTo, "then this sensor's frames", "M"},
        {"zoom", 0, 0, G_OPTION_ARG_STRING, &values.zoom, "the frame's size", "fit|1|2"},
        {"record", 0, 0, G_OPTION_ARG_NONE, &values.record, "record from the first frame", nullptr},
        {"help", 'h', 0, G_OPTION_ARG_NONE, &values.help, "show the usage", nullptr},
        {},
    };
    // GLib's own help would stand in for the usage text above, and its
    // error for an unknown option would end the viewer with status 1: both
    // are left to the viewer.
    g_autoptr(GOptionContext) context = g_option_context_new(nullptr);
    g_option_context_set_help_enabled(context, FALSE);
    g_option_context_set_ignore_unknown_options(context, TRUE);
    g_option_context_add_main_entries(context, entries, nullptr);
    // Copied before parsing, because the parser takes the arguments it recognises out of the
    // array. Empty when there is nothing after the program's name.
    const std::string last = g_strv_length(*arguments) > 1 ? (*arguments)[g_strv_length(*arguments) - 1] : "";
    g_autoptr(GError) error = nullptr;
    if (!g_option_context_parse_strv(context, arguments, &error)) {
        // With unknown options let through, only a value can be missing,
        // and only to the option that ends the line.
        return usageError("unknown or incomplete option '" + last + "'");
    }
    // Looked at before the values are checked, so --help prints the usage and ends with 0 even
    // beside a bad --device.
    if (values.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    // A null value means the option was not given, and the default in options stands.
    if (values.device != nullptr && !parseCount(values.device, 0, 127, options.device)) {
        return usageError(std::string("bad device '") + values.device + "': need 0 to 127");
    }
    if (values.frames != nullptr && !parseCount(values.frames, 1, 1000000, options.frames)) {
        return usageError(std::string("bad frame count '") + values.frames + "': need 1 to 1000000");
    }
    // Whatever the parser did not take: an unknown option or an argument.
    if ((*arguments)[0] != nullptr && (*arguments)[1] != nullptr) {
        // The program's name stays at index 0, so index 1 is the first thing left over.
        return usageError(std::string("unknown or incomplete option '") + (*arguments)[1] + "'");
    }
    options.snapshot = values.snapshot != nullptr ? values.snapshot : "";
    options.folder = values.folder != nullptr ? values.folder : options.folder;
    if (values.switchTo != nullptr && !parseCount(values.switchTo, 0, 127, options.switchTo)) {
        return usageError(std::string("bad sensor '") + values.switchTo + "': need 0 to 127");
    }
    if (values.zoom != nullptr) {
        const std::string zoom = values.zoom;
        // Fit becomes 0 and the two fixed sizes their own number; -1 marks anything else, such as
        // "3", and is reported just below.
        options.zoom = zoom == "fit" ? 0 : zoom == "1" ? 1 : zoom == "2" ? 2 : -1;
        if (options.zoom < 0) {
            return usageError("bad zoom '" + zoom + "': need fit, 1 or 2");
        }
    }
    options.record = values.record != FALSE;
    // A frame count of 0 can only mean that none was given, as parseCount takes nothing below 1.
    // This check and the next come last, since they compare options that must all have been read.
    if (!options.snapshot.empty() && options.frames == 0) {
        return usageError("--snapshot needs --frames N");
    }
    // In the same way a switchTo below 0 means not given, because 0 is a valid sensor. When both
    // options lack a snapshot the message names --frames.
    if (options.snapshot.empty() && (options.frames != 0 || options.switchTo >= 0)) {
        return usageError(std::string(options.frames != 0 ? "--frames" : "--switch-to") + " needs --snapshot FILE");
    }
    return -1;
}

}  // namespace

// The application reads its options before it registers, so that --help
// and a usage error need no display, and opens one window on activation.
G_DECLARE_FINAL_TYPE(RavkacapViewer, ravkacap_viewer, RAVKACAP, VIEWER, GtkApplication)

struct _RavkacapViewer {
    // Has to stay the first member: GObject's casts treat a pointer to this struct as a pointer to
    // its parent type.
    GtkApplication parent_instance;
    ravkacap::viewer::ViewerOptions options;  // made in init, ended in finalize
};

// Generates the type's registration and ravkacap_viewer_parent_class, and expects the init and
// class_init functions below under exactly these names.
G_DEFINE_FINAL_TYPE(RavkacapViewer, ravkacap_viewer, GTK_TYPE_APPLICATION)

static gboolean ravkacap_viewer_local_command_line(GApplication* application, gchar*** arguments, int* status)
{
    *status = readOptions(arguments, RAVKACAP_VIEWER(application)->options);
    // TRUE tells GApplication that the command line is dealt with: it ends the run with this
    // status, without registering or activating.
    if (*status >= 0) {
        return TRUE;
    }
    *status = 0;
    // The parent's handler registers the application and activates it, which leads to the function
    // below. By now the viewer's own options are gone from arguments.
    return G_APPLICATION_CLASS(ravkacap_viewer_parent_class)->local_command_line(application, arguments, status);
}

static void ravkacap_viewer_activate(GApplication* application)
{
    ravkacap::viewer::newViewerWindow(GTK_APPLICATION(application), RAVKACAP_VIEWER(application)->options);
}

// GObject frees the instance's memory without running C++ destructors, so the options are ended by
// hand. The parent's finalize comes last, to release what the base types hold.
static void ravkacap_viewer_finalize(GObject* object)
{
    RAVKACAP_VIEWER(object)->options.~ViewerOptions();
    G_OBJECT_CLASS(ravkacap_viewer_parent_class)->finalize(object);
}

static void ravkacap_viewer_class_init(RavkacapViewerClass* viewerClass)
{
    G_OBJECT_CLASS(viewerClass)->finalize = ravkacap_viewer_finalize;
    G_APPLICATION_CLASS(viewerClass)->local_command_line = ravkacap_viewer_local_command_line;
    G_APPLICATION_CLASS(viewerClass)->activate = ravkacap_viewer_activate;
}

// GObject hands over zeroed memory and runs no constructor, so the options are built in place.
// This must happen before the command line is read into them.
static void ravkacap_viewer_init(RavkacapViewer* self)
{
    new (&self->options) ravkacap::viewer::ViewerOptions();
}

int main(int argc, char** argv)
{
    // Non-unique: a second viewer runs on its own instead of passing its activation to the one
    // already open, so two can show different sensors.
    gpointer application = g_object_new(ravkacap_viewer_get_type(), "application-id", "org.ravkacap.Viewer", "flags",
                                        G_APPLICATION_NON_UNIQUE, nullptr);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    // A failure from the run itself, such as 2 for a bad option, takes precedence; the snapshot's
    // status counts only when the run ended with 0.
    return status != 0 ? status : ravkacap::viewer::snapshotExitStatus();
}
