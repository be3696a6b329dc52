/*
 * Builds the viewer's window and drives it from one timer: each tick takes the news a
 * CaptureWorker has gathered, stores it, updates the labels and queues redraws, and the drawing
 * callbacks paint from that stored state. The user's choices travel the other way, through widget
 * signals to the worker. Starting another sensor ends the old worker and clears what belonged to
 * it. In a snapshot run the tick also decides when to render the window to a file and then
 * destroys it. A GObject window type owns the C++ object and deletes it on dispose.
 */
#include "viewer_window.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "capture_worker.h"
#include "drawing.h"
#include "image_files.h"
#include "imaging/contrast.h"
#include "output_file.h"
#include "printable_text.h"
#include "ravkacap.h"

namespace ravkacap::viewer {

namespace {

// About 30 ticks a second. SNAPSHOT_TRIES is counted in these ticks, so 150 tries last about 150 x
// 33 ms, or 5 s; changing this value changes that wait too.
constexpr guint TICK_MS = 33;
// The frame at 1.5 x when the window opens; it then follows the window.
constexpr int FRAME_AREA_WIDTH = 384;
constexpr int FRAME_AREA_HEIGHT = 540;
// Ticks a snapshot waits for the window's first drawing.
constexpr int SNAPSHOT_TRIES = 150;
// Kept outside ViewerWindow because giveUp and takeSnapshot destroy the window, after which a
// member could no longer be read.
int g_exitStatus = 0;

// The window's looks: the banner in large type, coloured by the state, and
// numbers that keep their width as they change.
constexpr const char* STYLE = R"(
.banner { padding: 6px 14px; border-radius: 6px; }
.banner .word { font-size: 28px; font-weight: bold; }
.banner .detail { font-size: 13px; }
.banner-place { background: #d6e6f5; color: #11324d; }
.banner-seen { background: #fbe3b0; color: #4d3300; }
.banner-image { background: #b9e2b9; color: #0f3d0f; }
.banner-lift { background: #e4dcf0; color: #33204d; }
.banner-idle { background: #e6e6e6; color: #333333; }
.banner-problem { background: #f4c7c3; color: #5c0d07; }
.numeric { font-feature-settings: "tnum"; font-family: monospace; }
.caption { color: #555555; }
)";

// The zoom choices, in the list's order: 0 fits the frame to the area.
constexpr double ZOOMS[] = {0, 1, 2};
// Entry i names ZOOMS[i], so both lists must change together; setZoom indexes ZOOMS with the
// position chosen here. The trailing nullptr ends the array for gtk_drop_down_new_from_strings.
constexpr const char* ZOOM_NAMES[] = {"Fit", "1\u00d7", "2\u00d7", nullptr};

// The sensor's status and parameters, in the order CaptureWorker reads them.
constexpr const char* STATUS_NAMES[] = {"status", "width", "height", "resolution", "capture mode", "serial"};

// Local time down to the second, 15 characters and a terminator. The constructor calls it once, so
// the files and folders of one window share the stamp and are told apart by kind and running
// number.
std::string timeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// The box of widget in the window's coordinates.
Box boxIn(GtkWidget* widget, GtkWidget* window)
{
    double x = 0;
    double y = 0;
    gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y);
    return {static_cast<int>(x), static_cast<int>(y), gtk_widget_get_width(widget), gtk_widget_get_height(widget)};
}

// A name label is left aligned and ignores width. A value label is right aligned and has its
// preferred and maximum width both set to width characters, so the column holds still as the text
// changes; a longer value ends in an ellipsis.
GtkWidget* gridLabel(const char* text, bool value, int width)
{
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), value ? 1.0F : 0.0F);
    if (value) {
        gtk_label_set_width_chars(GTK_LABEL(label), width);
        gtk_label_set_max_width_chars(GTK_LABEL(label), width);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_widget_add_css_class(label, "numeric");
    }
    return label;
}

// What the window shows and does; owned by its RavkacapViewerWindow.
class ViewerWindow {
public:
    ViewerWindow(GtkWidget* window, ViewerOptions options);
    ~ViewerWindow();
    ViewerWindow(const ViewerWindow&) = delete;
    ViewerWindow& operator=(const ViewerWindow&) = delete;

    // The sensor's handle is closed (and a recording ended) before the
    // window goes.
    void stopCapture() { stopWorker(); }

private:
    void build();
    GtkWidget* buildControls();
    GtkWidget* buildInfo();
    void addShortcuts();
    void fillSensorList();
    void startWorker(int device);
    void stopWorker();
    void tick();
    void takeNews(WorkerNews& news);
    void showFrame();
    void showRate(double rate);
    void showRecording(const WorkerNews& news);
    void showBanner();
    void setZoom(guint choice);
    void toggleRecording(bool on);
    void saveImage(const Frame& frame, const std::string& kind, int number);
    void checkSnapshot(const WorkerNews& news);
    void takeSnapshot();
    void giveUp();
    void say(const std::string& message);
    std::string sensorName(int device) const;

    static gboolean onTick(gpointer self);

    ViewerOptions options_;
    GtkWidget* window_;
    GtkWidget* sensorList_ = nullptr;
    GtkWidget* pause_ = nullptr;
    GtkWidget* record_ = nullptr;
    GtkWidget* zoom_ = nullptr;
    GtkWidget* enhance_ = nullptr;
    GtkWidget* saveImages_ = nullptr;
    GtkWidget* frameArea_ = nullptr;
    GtkWidget* frameCaption_ = nullptr;
    GtkWidget* banner_ = nullptr;
    GtkWidget* bannerWord_ = nullptr;
    GtkWidget* bannerDetail_ = nullptr;
    std::vector<GtkWidget*> measures_;
    std::vector<GtkWidget*> status_;
    GtkWidget* plotArea_ = nullptr;
    GtkWidget* stripArea_ = nullptr;
    GtkWidget* message_ = nullptr;
    guint timer_ = 0;

    // Null before the first startWorker and after stopWorker. tick, toggleRecording and stopWorker
    // return early then, so the window can stay up without a capture.
    std::unique_ptr<CaptureWorker> worker_;
    // The sensor last passed to startWorker. The list's handler compares with it, so that
    // selecting the same sensor again does not restart the capture.
    int device_ = 0;
    std::vector<std::string> sensorNames_;
    bool hasFrame_ = false;
    // The frame as it arrived. Saving a frame writes this one and showFrame derives shown_ from
    // it, so the contrast option changes the screen but not the saved frames.
    Frame latest_;
    Frame shown_;
    std::string problem_;
    Problem problemKind_ = Problem::None;
    std::string bannerStyle_;
    std::deque<tool::TraceRow> rows_;
    std::deque<HandedOutImage> strip_;
    std::string sessionStamp_;
    int savedFrames_ = 0;
    int savedImages_ = 0;
    int recordings_ = 0;
    int handedOut_ = 0;  // by the sensor shown, since it was chosen
    // Counts across sensors for the life of the window; unlike handedOut_, startWorker does not
    // reset it.
    int framesSeen_ = 0;
    double zoom_scale_ = 0;
    // Written by the frame area's draw callback and read by showRate, so the caption learns of a
    // new scale at the first tick after the redraw.
    double shownScale_ = 1.5;
    // The recording as the worker last told: where, how many frames.
    std::string recordFolder_;
    int recorded_ = 0;
    bool recording_ = false;
    bool recordRequested_ = false;  // asked for, not yet begun
    bool settingRecord_ = false;    // the button follows the worker, not the user
    // The snapshot run: frames done on each sensor, and when a frame last came.
    bool finished_ = false;
    bool switched_ = false;
    int ticksSinceFinished_ = 0;
    int snapshotTries_ = 0;
    std::chrono::steady_clock::time_point lastFrameTime_ = std::chrono::steady_clock::now();
};

ViewerWindow::ViewerWindow(GtkWidget* window, ViewerOptions options)
    : options_(std::move(options)), window_(window), sessionStamp_(timeStamp())
{
    // The calls after this need the widgets build makes: fillSensorList fills the list, and
    // startWorker clears labels and reads the pause button.
    build();
    fillSensorList();
    // Selecting a nonzero entry fires the list's signal, which calls setZoom. Entry 0 is selected
    // already, so no signal comes and zoom_scale_'s initial 0 serves.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(zoom_), static_cast<guint>(options_.zoom));
    startWorker(options_.device);
    // Pressing the button leads to toggleRecording, which returns at once without a worker; before
    // startWorker the request would be lost while the button stayed pressed.
    if (options_.record) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(record_), TRUE);
    }
    timer_ = g_timeout_add(TICK_MS, &ViewerWindow::onTick, this);
}

ViewerWindow::~ViewerWindow()
{
    // The timeout holds a bare pointer to this object, so it must go before the memory does. This
    // can run inside the timeout's own callback, when a snapshot run destroys the window.
    if (timer_ != 0) {
        g_source_remove(timer_);
    }
}

GtkWidget* ViewerWindow::buildControls()
{
    GtkWidget* controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    sensorList_ = gtk_drop_down_new_from_strings(nullptr);
    pause_ = gtk_toggle_button_new_with_label("Pause");
    GtkWidget* saveFrame = gtk_button_new_with_label("Save frame");
    record_ = gtk_toggle_button_new_with_label("Record");
    zoom_ = gtk_drop_down_new_from_strings(ZOOM_NAMES);
    saveImages_ = gtk_check_button_new_with_label("Save each image");
    enhance_ = gtk_check_button_new_with_label("Enhance contrast");
    gtk_widget_set_tooltip_text(pause_, "Stop reading frames (Space)");
    gtk_widget_set_tooltip_text(saveFrame, "Save the shown frame as PNG (Ctrl+S)");
    gtk_widget_set_tooltip_text(record_, "Record every frame into a folder that 'ravkacap trace' reads (Ctrl+R)");
    gtk_widget_set_tooltip_text(zoom_, "The frame's size: fitted to the window, or 1 or 2 screen pixels a pixel");
    for (GtkWidget* widget : {sensorList_, pause_, saveFrame, record_, zoom_, saveImages_, enhance_}) {
        gtk_box_append(GTK_BOX(controls), widget);
    }
    GtkWidget* keys = gtk_label_new("Space pause \u00b7 Ctrl+S save \u00b7 Ctrl+R record \u00b7 F11 full screen "
                                    "\u00b7 Ctrl+Q quit");
    gtk_widget_add_css_class(keys, "caption");
    gtk_widget_set_hexpand(keys, TRUE);
    gtk_widget_set_halign(keys, GTK_ALIGN_END);
    gtk_box_append(GTK_BOX(controls), keys);

    g_signal_connect(sensorList_, "notify::selected", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         auto* viewer = static_cast<ViewerWindow*>(self);
                         const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(viewer->sensorList_));
                         // Three cases start no capture: nothing selected, the sensor already
                         // chosen, and the "no sensor" line, which stands at position 0 while
                         // sensorNames_ is empty.
                         if (selected != GTK_INVALID_LIST_POSITION && static_cast<int>(selected) != viewer->device_ &&
                             static_cast<std::size_t>(selected) < viewer->sensorNames_.size()) {
                             viewer->startWorker(static_cast<int>(selected));
                         }
                     }),
                     this);
    g_signal_connect(pause_, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
                         auto* viewer = static_cast<ViewerWindow*>(self);
                         const bool paused = gtk_toggle_button_get_active(button);
                         gtk_button_set_label(GTK_BUTTON(button), paused ? "Resume" : "Pause");
                         gtk_widget_set_tooltip_text(GTK_WIDGET(button), paused ? "Read frames again (Space)"
                                                                                : "Stop reading frames (Space)");
                         if (viewer->worker_) {
                             viewer->worker_->setPaused(paused);
                         }
                         viewer->showBanner();
                     }),
                     this);
    g_signal_connect(saveFrame, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         auto* viewer = static_cast<ViewerWindow*>(self);
                         if (viewer->hasFrame_) {
                             viewer->saveImage(viewer->latest_, "frame", ++viewer->savedFrames_);
                         } else {
                             viewer->say("no frame to save yet");
                         }
                     }),
                     this);
    g_signal_connect(record_, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
                         auto* viewer = static_cast<ViewerWindow*>(self);
                         // showRecording releases the button when a recording ended by itself;
                         // without this check that release would be taken for a stop by the user.
                         if (!viewer->settingRecord_) {
                             viewer->toggleRecording(gtk_toggle_button_get_active(button));
                         }
                     }),
                     this);
    g_signal_connect(zoom_, "notify::selected", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         auto* viewer = static_cast<ViewerWindow*>(self);
                         viewer->setZoom(gtk_drop_down_get_selected(GTK_DROP_DOWN(viewer->zoom_)));
                     }),
                     this);
    g_signal_connect(enhance_, "toggled",
                     G_CALLBACK(+[](GtkCheckButton*, gpointer self) { static_cast<ViewerWindow*>(self)->showFrame(); }),
                     this);
    return controls;
}

GtkWidget* ViewerWindow::buildInfo()
{
    GtkWidget* info = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    // The banner keeps its height whatever it says, so nothing below moves.
    banner_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_add_css_class(banner_, "banner");
    gtk_widget_set_size_request(banner_, -1, 74);
    bannerWord_ = gtk_label_new("Waiting");
    bannerDetail_ = gtk_label_new("");
    gtk_widget_add_css_class(bannerWord_, "word");
    gtk_widget_add_css_class(bannerDetail_, "detail");
    for (GtkWidget* label : {bannerWord_, bannerDetail_}) {
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_box_append(GTK_BOX(banner_), label);
    }
    gtk_box_append(GTK_BOX(info), banner_);

    // The measures and the sensor's parameters in a grid of fixed columns.
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 1);
    // An empty row is measured just to get the names. tick later fills measures_[i] from the i-th
    // measure, so measuresOf has to keep the same order for every row.
    const std::vector<Measure> names = measuresOf(tool::TraceRow{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Five rows to a pair of columns: index 7 gets column 2 and row 7 % 5 = 2, with its value
        // in column 3. There is room for ten; index 10 would land on the cell of index 5.
        const int column = i < 5 ? 0 : 2;
        const int row = static_cast<int>(i % 5);
        GtkWidget* value = gridLabel("-", true, 9);
        gtk_grid_attach(GTK_GRID(grid), gridLabel(names[i].name, false, 0), column, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), value, column + 1, row, 1, 1);
        measures_.push_back(value);
    }
    for (std::size_t i = 0; i < std::size(STATUS_NAMES); ++i) {
        GtkWidget* value = gridLabel("-", true, 14);
        gtk_grid_attach(GTK_GRID(grid), gridLabel(STATUS_NAMES[i], false, 0), 4, static_cast<int>(i), 1, 1);
        gtk_grid_attach(GTK_GRID(grid), value, 5, static_cast<int>(i), 1, 1);
        status_.push_back(value);
    }
    gtk_widget_set_margin_start(gridLabel("", false, 0), 12);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_box_append(GTK_BOX(info), grid);

    plotArea_ = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(plotArea_), 600);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(plotArea_), 260);
    gtk_widget_set_vexpand(plotArea_, TRUE);
    gtk_widget_set_hexpand(plotArea_, TRUE);
    // The callback reads rows_ when GTK asks for a drawing, not when news comes, so tick has only
    // to store rows and queue a redraw. Both run on the main loop's thread, so rows_ needs no
    // lock.
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(plotArea_),
        +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) {
            drawPlot(cr, static_cast<ViewerWindow*>(self)->rows_, width, height);
        },
        this, nullptr);
    gtk_box_append(GTK_BOX(info), plotArea_);
    return info;
}

void ViewerWindow::build()
{
    gtk_window_set_title(GTK_WINDOW(window_), "ravkacap viewer");
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, STYLE, -1);
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(window_), GTK_STYLE_PROVIDER(style),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);

    frameArea_ = gtk_drawing_area_new();
    gtk_widget_set_hexpand(frameArea_, TRUE);
    gtk_widget_set_vexpand(frameArea_, TRUE);
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(frameArea_),
        +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) {
            auto* viewer = static_cast<ViewerWindow*>(self);
            // With no frame yet, a null pointer goes in together with a text: the problem if there
            // is one, otherwise that the sensor is awaited. The scale that comes back is kept for
            // the caption.
            viewer->shownScale_ =
                drawFrame(cr, viewer->hasFrame_ ? &viewer->shown_ : nullptr, width, height,
                          viewer->hasFrame_          ? ""
                          : viewer->problem_.empty() ? "waiting for the sensor"
                                                     : viewer->problem_,
                          viewer->zoom_scale_);
        },
        this, nullptr);
    // At 1 x and 2 x the frame keeps its size and scrolls in a small window.
    GtkWidget* frameScroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(frameScroll), frameArea_);
    gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(frameScroll), FRAME_AREA_WIDTH);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(frameScroll), FRAME_AREA_HEIGHT);
    gtk_widget_set_hexpand(frameScroll, TRUE);
    gtk_widget_set_vexpand(frameScroll, TRUE);
    frameCaption_ = gtk_label_new("");
    gtk_widget_add_css_class(frameCaption_, "caption");
    gtk_widget_add_css_class(frameCaption_, "numeric");
    gtk_label_set_xalign(GTK_LABEL(frameCaption_), 0);
    GtkWidget* frameColumn = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_append(GTK_BOX(frameColumn), frameScroll);
    gtk_box_append(GTK_BOX(frameColumn), frameCaption_);

    stripArea_ = gtk_drawing_area_new();
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(stripArea_),
                                        STRIP_TITLE_HEIGHT + THUMB_HEIGHT + 2 * THUMB_GAP + 28);
    gtk_widget_set_hexpand(stripArea_, TRUE);
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(stripArea_),
        +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) {
            auto* viewer = static_cast<ViewerWindow*>(self);
            drawStrip(cr, viewer->strip_,
                      "images from " + viewer->sensorName(viewer->device_) + ": " + std::to_string(viewer->handedOut_),
                      width, height, nullptr);
        },
        this, nullptr);

    message_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(message_), 0);
    gtk_label_set_selectable(GTK_LABEL(message_), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(message_), PANGO_ELLIPSIZE_MIDDLE);

    GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(middle), frameColumn);
    gtk_box_append(GTK_BOX(middle), buildInfo());
    gtk_widget_set_vexpand(middle, TRUE);

    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_start(page, 8);
    gtk_widget_set_margin_end(page, 8);
    gtk_widget_set_margin_top(page, 8);
    gtk_widget_set_margin_bottom(page, 8);
    gtk_box_append(GTK_BOX(page), buildControls());
    gtk_box_append(GTK_BOX(page), middle);
    gtk_box_append(GTK_BOX(page), stripArea_);
    gtk_box_append(GTK_BOX(page), message_);
    gtk_window_set_child(GTK_WINDOW(window_), page);
    addShortcuts();
    gtk_window_present(GTK_WINDOW(window_));
}

void ViewerWindow::addShortcuts()
{
    // Caught before the focused widget sees them, so that Space pauses
    // rather than opening the sensor list.
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
    const struct {
        guint key;
        GdkModifierType modifiers;
        GtkShortcutFunc run;
    } keys[] = {
        {GDK_KEY_space, GdkModifierType(0),
         +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
             auto* viewer = static_cast<ViewerWindow*>(self);
             GtkToggleButton* pause = GTK_TOGGLE_BUTTON(viewer->pause_);
             // Flipping the button instead of calling the worker lets the button's own handler do
             // the work, so label, tooltip, worker and banner stay in step. Returning TRUE tells
             // GTK that the key was handled.
             gtk_toggle_button_set_active(pause, !gtk_toggle_button_get_active(pause));
             return TRUE;
         }},
        {GDK_KEY_s, GDK_CONTROL_MASK,
         +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
             auto* viewer = static_cast<ViewerWindow*>(self);
             if (viewer->hasFrame_) {
                 viewer->saveImage(viewer->latest_, "frame", ++viewer->savedFrames_);
             }
             return TRUE;
         }},
        {GDK_KEY_r, GDK_CONTROL_MASK,
         +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
             GtkToggleButton* record = GTK_TOGGLE_BUTTON(static_cast<ViewerWindow*>(self)->record_);
             gtk_toggle_button_set_active(record, !gtk_toggle_button_get_active(record));
             return TRUE;
         }},
        {GDK_KEY_q, GDK_CONTROL_MASK,
         +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
             // Closing, unlike gtk_window_destroy, emits close-request, so the override further
             // down ends the capture before the window goes.
             gtk_window_close(GTK_WINDOW(static_cast<ViewerWindow*>(self)->window_));
             return TRUE;
         }},
        {GDK_KEY_F11, GdkModifierType(0),
         +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
             GtkWindow* window = GTK_WINDOW(static_cast<ViewerWindow*>(self)->window_);
             if (gtk_window_is_fullscreen(window)) {
                 gtk_window_unfullscreen(window);
             } else {
                 gtk_window_fullscreen(window);
             }
             return TRUE;
         }},
    };
    for (const auto& key : keys) {
        // Ownership passes on at each call: the shortcut takes its trigger and action, the
        // controller takes the shortcut, and the window takes the controller, so nothing is
        // released here. The actions hold this without owning it.
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                             gtk_shortcut_new(gtk_keyval_trigger_new(key.key, key.modifiers),
                                                              gtk_callback_action_new(key.run, this, nullptr)));
    }
    gtk_widget_add_controller(window_, shortcuts);
}

void ViewerWindow::fillSensorList()
{
    std::vector<DeviceEntry> entries(128);
    const int count = sensorEnumDevices(entries.data(), static_cast<int>(entries.size()));
    GtkStringList* names = gtk_string_list_new(nullptr);
    sensorNames_.clear();
    for (int i = 0; i < count; ++i) {
        const auto productCode = static_cast<unsigned>(entries[static_cast<std::size_t>(i)].productCode);
        char name[64];
        std::snprintf(name, sizeof name, "sensor %d (0x%04x)", i, productCode);
        gtk_string_list_append(names, name);
        // Filled in the list's order, so a list position, a device number and an index into
        // sensorNames_ are the same thing.
        sensorNames_.emplace_back(name);
    }
    // The placeholder goes into the list but not into sensorNames_, which is how the list's
    // handler knows that it is no sensor.
    if (count <= 0) {
        gtk_string_list_append(names, "no sensor");
    }
    gtk_drop_down_set_model(GTK_DROP_DOWN(sensorList_), G_LIST_MODEL(names));
    g_object_unref(names);
    if (options_.device < count) {
        gtk_drop_down_set_selected(GTK_DROP_DOWN(sensorList_), static_cast<guint>(options_.device));
    }
}

std::string ViewerWindow::sensorName(int device) const
{
    // The cast turns a negative number into a huge index, so it takes the fallback too: -1 reads
    // "sensor -1".
    return static_cast<std::size_t>(device) < sensorNames_.size()
               ? sensorNames_[static_cast<std::size_t>(device)]
               : "sensor " + std::to_string(device);
}

void ViewerWindow::stopWorker()
{
    if (!worker_) {
        return;
    }
    // The loop ends first (closing the handle and the recording), so that
    // its last news, a recording's count or a failed truth.csv, is shown.
    worker_->finish();
    WorkerNews news;
    worker_->take(news);
    worker_.reset();
    showRecording(news);
}

void ViewerWindow::startWorker(int device)
{
    // Ends the old capture first, so this window never has two workers at once. recordFolder_ and
    // recorded_ are not cleared below: they describe the last recording, which takeSnapshot may
    // still have to report.
    stopWorker();
    device_ = device;
    // Nothing of the old sensor stays: its measures, its images, its frame.
    rows_.clear();
    strip_.clear();
    handedOut_ = 0;
    hasFrame_ = false;
    problem_.clear();
    problemKind_ = Problem::None;
    // Gives the new sensor the full patience of checkSnapshot, however long the old one had been
    // silent.
    lastFrameTime_ = std::chrono::steady_clock::now();
    for (GtkWidget* label : measures_) {
        gtk_label_set_text(GTK_LABEL(label), "-");
    }
    for (GtkWidget* label : status_) {
        gtk_label_set_text(GTK_LABEL(label), "-");
    }
    // Only a snapshot run passes its frame count on; otherwise the worker gets 0, whatever
    // options_.frames holds.
    worker_ = std::make_unique<CaptureWorker>(device, options_.snapshot.empty() ? 0 : options_.frames);
    // The new worker has to be told of a pause already in force, since the button's handler runs
    // only when the button changes.
    worker_->setPaused(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(pause_)));
    for (GtkWidget* area : {frameArea_, plotArea_, stripArea_}) {
        gtk_widget_queue_draw(area);
    }
    showBanner();
}

void ViewerWindow::toggleRecording(bool on)
{
    if (!worker_) {
        return;
    }
    if (!on) {
        recordRequested_ = false;
        worker_->stopRecording();
        return;
    }
    char name[96];
    // The running number gives each recording of this window its own folder, ending in record-002
    // for the second. showRecording depends on that: it recognises a new recording by a changed
    // folder.
    std::snprintf(name, sizeof name, "viewer-%s-record-%03d", sessionStamp_.c_str(), ++recordings_);
    recordRequested_ = true;
    // This only asks. The button stays pressed, with recordRequested_ set, until showRecording
    // hears of a start or a failure.
    worker_->startRecording((std::filesystem::path(options_.folder) / name).string());
}

void ViewerWindow::setZoom(guint choice)
{
    zoom_scale_ = choice < std::size(ZOOMS) ? ZOOMS[choice] : 0;
    // Fit asks for 0 x 0, so the area takes whatever room it is given. A fixed zoom asks for the
    // whole scaled frame, which makes the surrounding scrolled window scroll when it is smaller
    // than that.
    const int width = zoom_scale_ > 0 ? static_cast<int>(FRAME_WIDTH * zoom_scale_) : 0;
    const int height = zoom_scale_ > 0 ? static_cast<int>(FRAME_HEIGHT * zoom_scale_) : 0;
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(frameArea_), width);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(frameArea_), height);
    gtk_widget_queue_draw(frameArea_);
}

void ViewerWindow::showFrame()
{
    if (!hasFrame_) {
        return;
    }
    // Starts from the untouched frame each time, so contrast is not enhanced twice and switching
    // the option off brings the original back, even while paused.
    shown_ = latest_;
    if (gtk_check_button_get_active(GTK_CHECK_BUTTON(enhance_))) {
        enhanceContrast(shown_.data(), SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT);
    }
    gtk_widget_queue_draw(frameArea_);
}

void ViewerWindow::showRate(double rate)
{
    char caption[96];
    std::snprintf(caption, sizeof caption, "%s %.2f\u00d7   %.1f frames/s   %d frames",
                  zoom_scale_ > 0 ? "zoom" : "fit", shownScale_, rate, framesSeen_);
    gtk_label_set_text(GTK_LABEL(frameCaption_), caption);
}

void ViewerWindow::showBanner()
{
    const bool paused = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(pause_));
    const Banner banner = bannerFor(rows_, problemKind_, problem_, paused);
    gtk_label_set_text(GTK_LABEL(bannerWord_), banner.word.c_str());
    gtk_label_set_text(GTK_LABEL(bannerDetail_), printableText(banner.detail).c_str());
    // The box carries one state class at a time, so the previous one is taken off first. An
    // unchanged style is left alone, since this runs at every tick.
    if (bannerStyle_ != banner.style) {
        if (!bannerStyle_.empty()) {
            gtk_widget_remove_css_class(banner_, bannerStyle_.c_str());
        }
        bannerStyle_ = banner.style;
        gtk_widget_add_css_class(banner_, banner.style);
    }
}

// Brings the button and the message line into step with the worker. A recording is either asked
// for (recordRequested_), running (recording_) or neither. A click changes only the request; start
// and end are read from the news, because a recording can also end without a click. tick calls
// this with each news and stopWorker with the last one.
void ViewerWindow::showRecording(const WorkerNews& news)
{
    if (!news.recordProblem.empty()) {
        say(printableText(news.recordProblem));
    }
    if (!news.recordFolder.empty() && news.recordFolder != recordFolder_) {
        // A recording not seen yet: it may have begun and ended since the
        // last tick.
        recordFolder_ = news.recordFolder;
        recordRequested_ = false;
        recording_ = true;
    }
    if (news.recording) {
        recorded_ = news.recorded;
        gtk_button_set_label(GTK_BUTTON(record_), ("Stop (" + std::to_string(recorded_) + " frames)").c_str());
        return;
    }
    bool ended = false;
    // A recording that began and ended between two ticks comes through here as well: its new
    // folder has just set recording_, while news.recording is already false.
    if (recording_) {
        // Stopped: by the user, at the frame limit, with the sensor or by a
        // failed write.
        recording_ = false;
        recorded_ = news.recorded;
        ended = true;
        if (news.recordProblem.empty()) {
            say("recorded " + std::to_string(recorded_) + " frames into " + printableText(recordFolder_) +
                " ('ravkacap trace' reads it)");
        }
    } else if (recordRequested_ && !news.recordProblem.empty()) {
        recordRequested_ = false;  // it could not start
        ended = true;
    }
    // If the user stopped one recording and asked for another before this tick, recordRequested_
    // is true again, and the button must stay pressed for the pending one.
    if (ended && !recordRequested_) {
        // The flag encloses just this call, because set_active emits toggled before it returns;
        // the handler then leaves the worker alone.
        settingRecord_ = true;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(record_), FALSE);
        settingRecord_ = false;
    }
    if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(record_))) {
        gtk_button_set_label(GTK_BUTTON(record_), "Record");
    }
}

void ViewerWindow::say(const std::string& message)
{
    gtk_label_set_text(GTK_LABEL(message_), message.c_str());
}

void ViewerWindow::saveImage(const Frame& frame, const std::string& kind, int number)
{
    std::error_code code;
    // An error here is not reported by itself: without the folder the write below fails, and its
    // error reaches the message line. A folder that already exists is no error.
    std::filesystem::create_directories(options_.folder, code);
    char name[96];
    std::snprintf(name, sizeof name, "viewer-%s-%s-%03d.png", sessionStamp_.c_str(), kind.c_str(), number);
    const std::string path = (std::filesystem::path(options_.folder) / name).string();
    GrayImage image{SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT, frame};
    std::string error;
    if (writeImageFile(path, ImageFormat::Png, image, error)) {
        say("saved " + printableText(path));
    } else {
        say("cannot write " + printableText(path) + ": " + printableText(error));
    }
}

void ViewerWindow::takeNews(WorkerNews& news)
{
    for (tool::TraceRow& row : news.rows) {
        rows_.push_back(row);
        if (rows_.size() > PLOT_FRAMES) {
            rows_.pop_front();
        }
    }
    const int arrived = static_cast<int>(news.rows.size());
    framesSeen_ += arrived;
    if (arrived > 0) {
        lastFrameTime_ = std::chrono::steady_clock::now();
    }
    for (HandedOutImage& image : news.images) {
        ++handedOut_;
        // Saving has to come before the move below, which hands the image over to the strip.
        if (gtk_check_button_get_active(GTK_CHECK_BUTTON(saveImages_))) {
            saveImage(image.pixels, "image", ++savedImages_);
        }
        strip_.push_front(std::move(image));
        if (strip_.size() > STRIP_IMAGES) {
            strip_.pop_back();
        }
    }
    if (news.hasFrame) {
        latest_ = std::move(news.latest);
        hasFrame_ = true;
        showFrame();
    }
}

// Order matters here: takeNews fills rows_ before the measures and the banner read them, and
// checkSnapshot comes last because it may destroy the window and this object with it. Nothing
// after that call may touch a member.
void ViewerWindow::tick()
{
    if (!worker_) {
        return;
    }
    WorkerNews news;
    worker_->take(news);
    takeNews(news);
    problemKind_ = news.problemKind;
    // The frame area shows the problem while there is no frame, so a changed text needs a redraw
    // even when no frame came.
    if (news.problem != problem_) {
        problem_ = news.problem;
        gtk_widget_queue_draw(frameArea_);
    }
    if (!rows_.empty()) {
        const std::vector<Measure> measures = measuresOf(rows_.back());
        for (std::size_t i = 0; i < measures.size() && i < measures_.size(); ++i) {
            gtk_label_set_text(GTK_LABEL(measures_[i]), measures[i].value.c_str());
        }
    }
    std::size_t line = 0;
    // Line n of the status text goes to label n. For "ready", a line break and "160", 9 characters
    // in all, the first pass ends at 5 and sets start to 6; the second finds no break, ends at 9
    // and sets start to 10, which stops the loop. An empty text changes no label, so the last
    // values stay.
    for (std::size_t start = 0; !news.status.empty() && line < status_.size() && start <= news.status.size(); ++line) {
        const std::size_t end = std::min(news.status.find('\n', start), news.status.size());
        gtk_label_set_text(GTK_LABEL(status_[line]), printableText(news.status.substr(start, end - start)).c_str());
        start = end + 1;
    }
    showBanner();
    showRate(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(pause_)) || !problem_.empty() ? 0 : news.rate);
    showRecording(news);
    // takeNews copied the rows and moved the images out one by one, but left both vectors their
    // entries, so they still tell whether anything came.
    if (!news.rows.empty()) {
        gtk_widget_queue_draw(plotArea_);
    }
    if (!news.images.empty()) {
        gtk_widget_queue_draw(stripArea_);
    }
    if (!options_.snapshot.empty()) {
        checkSnapshot(news);
    }
}

void ViewerWindow::checkSnapshot(const WorkerNews& news)
{
    if (!finished_ &&
        std::chrono::steady_clock::now() - lastFrameTime_ > std::chrono::seconds(SNAPSHOT_PATIENCE_SECONDS)) {
        giveUp();
        return;
    }
    // Latched, so one news that reports the end is enough. From then on the patience check above
    // no longer applies, and the window may take its time to be drawn.
    finished_ = finished_ || news.finished;
    if (!finished_) {
        return;
    }
    if (options_.switchTo >= 0 && !switched_) {
        // The second part of the run, on the other sensor, as a person
        // choosing it from the list would.
        switched_ = true;
        finished_ = false;
        gtk_drop_down_set_selected(GTK_DROP_DOWN(sensorList_), static_cast<guint>(options_.switchTo));
        // The selection's handler has normally started the new worker and set device_ by now. It
        // does not when the number is missing from the list; the worker is then started here, so
        // that the run still reports on that sensor.
        if (device_ != options_.switchTo) {
            startWorker(options_.switchTo);
        }
        return;
    }
    // A few more ticks let every area draw what it took.
    if (++ticksSinceFinished_ >= 4) {
        // First reached on the fourth tick, counting the one that saw the finish, so about 3 x 33
        // = 99 ms after it, and then on each tick until the window could be rendered or the tries
        // are used up.
        takeSnapshot();
    }
}

// Ends a snapshot run whose sensor stayed silent too long. The kind of problem chooses the exit
// status, with 6 for silence without a reported problem.
void ViewerWindow::giveUp()
{
    std::fprintf(stderr, "ravkacap-viewer: no frame from %s in %d seconds: %s; no snapshot written\n",
                 printableText(sensorName(device_)).c_str(), SNAPSHOT_PATIENCE_SECONDS,
                 problem_.empty() ? "the sensor sent none" : printableText(problem_).c_str());
    switch (problemKind_) {
    case Problem::NoSensor:
        g_exitStatus = 3;
        break;
    case Problem::NotReady:
        g_exitStatus = 4;
        break;
    case Problem::Device:
    case Problem::Memory:
        g_exitStatus = 5;
        break;
    case Problem::None:
        g_exitStatus = 6;
        break;
    }
    stopWorker();
    // This can delete the object through dispose, so it must be the last act here, and
    // checkSnapshot and tick must touch no member afterwards.
    gtk_window_destroy(GTK_WINDOW(window_));
}

void ViewerWindow::takeSnapshot()
{
    const int width = gtk_widget_get_width(window_);
    const int height = gtk_widget_get_height(window_);
    GdkPaintable* paintable = gtk_widget_paintable_new(window_);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    // On the 150th try the count is no longer below the limit, so a null node falls through and
    // the run ends with the error text below instead of waiting for ever.
    if (node == nullptr && ++snapshotTries_ < SNAPSHOT_TRIES) {
        // The window has not been drawn yet: the next tick tries again.
        g_object_unref(paintable);
        return;
    }
    std::string error = "cannot render the window";
    bool saved = false;
    if (node != nullptr) {
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_));
        graphene_rect_t bounds;
        // The picture starts at the window's corner, so the window coordinates from boxIn are
        // picture coordinates as well.
        graphene_rect_init(&bounds, 0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        if (texture != nullptr) {
            // Written as every other file is: whole, or not at all.
            GBytes* png = gdk_texture_save_to_png_bytes(texture);
            gsize size = 0;
            const auto* bytes = static_cast<const char*>(g_bytes_get_data(png, &size));
            // The view points into the bytes png holds, so the write has to finish before png is
            // released.
            saved = writeWholeFile(options_.snapshot, std::string_view(bytes, size), error);
            g_bytes_unref(png);
            g_object_unref(texture);
        }
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    // Stopped before the report, because showRecording then brings recorded_ and recordFolder_ up
    // to the recording's final state, which is printed below.
    stopWorker();
    if (!saved) {
        std::fprintf(stderr, "ravkacap-viewer: cannot write the snapshot %s: %s\n",
                     printableText(options_.snapshot).c_str(), printableText(error).c_str());
        g_exitStatus = 1;
    } else {
        // Where things are in the picture, for whoever checks it.
        const Box frame = boxIn(frameArea_, window_);
        const Box strip = boxIn(stripArea_, window_);
        const Box banner = boxIn(banner_, window_);
        const Box plot = boxIn(plotArea_, window_);
        const Box axis = plotAxisBox(plot.width, plot.height);
        std::printf("snapshot %s: %d x %d, %d frames, %d images\n", printableText(options_.snapshot).c_str(), width,
                    height, framesSeen_, handedOut_);
        std::printf("frame area %d %d %d %d\n", frame.x, frame.y, frame.width, frame.height);
        std::printf("banner %d %d %d %d %s\n", banner.x, banner.y, banner.width, banner.height,
                    gtk_label_get_text(GTK_LABEL(bannerWord_)));
        std::printf("plot axis %d %d %d %d\n", plot.x + axis.x, plot.y + axis.y, axis.width, axis.height);
        std::printf("strip of %s\n", sensorName(device_).c_str());
        std::vector<Box> slots;
        // The strip is drawn once more on a throwaway surface of the same size, just to learn
        // where its slots are; the screen is not touched.
        cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, strip.width, strip.height);
        cairo_t* cr = cairo_create(scratch);
        drawStrip(cr, strip_, "", strip.width, strip.height, &slots);
        cairo_destroy(cr);
        cairo_surface_destroy(scratch);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const Box& slot = slots[i];
            // Slot i is taken to belong to strip_[i], so drawStrip has to list slots in the
            // deque's order and no more of them than there are images.
            std::printf("strip image %d %d %d %d frame %d\n", strip.x + slot.x, strip.y + slot.y, slot.width,
                        slot.height, strip_[i].frame);
        }
        if (!recordFolder_.empty()) {
            std::printf("recorded %d frames into %s\n", recorded_, printableText(recordFolder_).c_str());
        }
        std::fflush(stdout);
    }
    gtk_window_destroy(GTK_WINDOW(window_));
}

// If the tick destroyed the window, the destructor has already removed this source, and GLib does
// not revive it for this return value. self must not be used after tick.
gboolean ViewerWindow::onTick(gpointer self)
{
    static_cast<ViewerWindow*>(self)->tick();
    return G_SOURCE_CONTINUE;
}

}  // namespace

}  // namespace ravkacap::viewer

struct _RavkacapViewerWindow {
    GtkApplicationWindow parent_instance;
    ravkacap::viewer::ViewerWindow* viewer;  // null until made, and once disposed
};

G_DEFINE_FINAL_TYPE(RavkacapViewerWindow, ravkacap_viewer_window, GTK_TYPE_APPLICATION_WINDOW)

static gboolean ravkacap_viewer_window_close_request(GtkWindow* window)
{
    // The worker is ended while the widgets still exist, since stopWorker writes its last news
    // into them. The parent's handler then carries on with the closing.
    if (RavkacapViewerWindow* self = RAVKACAP_VIEWER_WINDOW(window); self->viewer != nullptr) {
        self->viewer->stopCapture();
    }
    return GTK_WINDOW_CLASS(ravkacap_viewer_window_parent_class)->close_request(window);
}

static void ravkacap_viewer_window_dispose(GObject* object)
{
    RavkacapViewerWindow* self = RAVKACAP_VIEWER_WINDOW(object);
    // GObject may run dispose more than once; with the pointer set to null a second delete does
    // nothing. The viewer goes before the parent's dispose, so its timer is gone when the widgets
    // are taken down.
    delete self->viewer;
    self->viewer = nullptr;
    G_OBJECT_CLASS(ravkacap_viewer_window_parent_class)->dispose(object);
}

static void ravkacap_viewer_window_class_init(RavkacapViewerWindowClass* windowClass)
{
    G_OBJECT_CLASS(windowClass)->dispose = ravkacap_viewer_window_dispose;
    GTK_WINDOW_CLASS(windowClass)->close_request = ravkacap_viewer_window_close_request;
}

static void ravkacap_viewer_window_init(RavkacapViewerWindow* self)
{
    self->viewer = nullptr;
}

namespace ravkacap::viewer {

// g_object_new runs init, which leaves viewer null. The C++ part follows once the widget is
// complete, since its constructor takes the options and fills and presents the window. GTK owns
// the top-level window, so the caller gets a pointer and no reference of its own.
RavkacapViewerWindow* newViewerWindow(GtkApplication* application, const ViewerOptions& options)
{
    auto* window = static_cast<RavkacapViewerWindow*>(g_object_new(RAVKACAP_TYPE_VIEWER_WINDOW, "application",
                                                                   application, nullptr));
    window->viewer = new ViewerWindow(GTK_WIDGET(window), options);
    return window;
}

// Meaningful once a snapshot run has ended: 0 for a written picture, 1 when it could not be
// rendered or written, and 3 to 6 from giveUp.
int snapshotExitStatus()
{
    return g_exitStatus;
}

}  // namespace ravkacap::viewer
