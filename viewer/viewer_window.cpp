#include "viewer_window.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "capture_worker.h"
#include "drawing.h"
#include "image_files.h"
#include "imaging/contrast.h"
#include "ravkacap.h"

namespace ravkacap::viewer {

namespace {

constexpr guint TICK_MS = 33;
constexpr int FRAME_AREA_WIDTH = 384;
constexpr int FRAME_AREA_HEIGHT = 540;
int g_exitStatus = 0;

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

// What the window shows and does; owned by its RavkacapViewerWindow.
class ViewerWindow {
public:
    ViewerWindow(GtkWidget* window, ViewerOptions options);
    ~ViewerWindow();
    ViewerWindow(const ViewerWindow&) = delete;
    ViewerWindow& operator=(const ViewerWindow&) = delete;

    // The sensor's handle is closed before the window goes.
    void stopCapture() { worker_.reset(); }

private:
    void build();
    void fillSensorList();
    void startWorker(int device);
    void tick();
    void showFrame();
    void saveImage(const Frame& frame, const std::string& kind, int number);
    void takeSnapshot();
    void say(const std::string& message);

    static gboolean onTick(gpointer self);

    ViewerOptions options_;
    GtkWidget* window_;
    GtkWidget* sensorList_ = nullptr;
    GtkWidget* pause_ = nullptr;
    GtkWidget* enhance_ = nullptr;
    GtkWidget* saveImages_ = nullptr;
    GtkWidget* frameArea_ = nullptr;
    GtkWidget* plotArea_ = nullptr;
    GtkWidget* stripArea_ = nullptr;
    GtkWidget* measures_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* message_ = nullptr;
    guint timer_ = 0;

    std::unique_ptr<CaptureWorker> worker_;
    int device_ = 0;
    bool hasFrame_ = false;
    Frame latest_;
    Frame shown_;
    std::string problem_;
    std::deque<tool::TraceRow> rows_;
    std::deque<HandedOutImage> strip_;
    std::string sessionStamp_;
    int savedFrames_ = 0;
    int savedImages_ = 0;
    int handedOut_ = 0;
    int framesSeen_ = 0;
    bool finished_ = false;
    int ticksSinceFinished_ = 0;
};

ViewerWindow::ViewerWindow(GtkWidget* window, ViewerOptions options)
    : options_(std::move(options)), window_(window), sessionStamp_(timeStamp())
{
    build();
    fillSensorList();
    startWorker(options_.device);
    timer_ = g_timeout_add(TICK_MS, &ViewerWindow::onTick, this);
}

ViewerWindow::~ViewerWindow()
{
    if (timer_ != 0) {
        g_source_remove(timer_);
    }
}

void ViewerWindow::build()
{
    gtk_window_set_title(GTK_WINDOW(window_), "ravkacap viewer");

    GtkWidget* controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    sensorList_ = gtk_drop_down_new_from_strings(nullptr);
    pause_ = gtk_toggle_button_new_with_label("Pause");
    GtkWidget* saveFrame = gtk_button_new_with_label("Save frame");
    saveImages_ = gtk_check_button_new_with_label("Save each image");
    enhance_ = gtk_check_button_new_with_label("Enhance contrast");
    for (GtkWidget* widget : {sensorList_, pause_, saveFrame, saveImages_, enhance_}) {
        gtk_box_append(GTK_BOX(controls), widget);
    }
    g_signal_connect(sensorList_, "notify::selected", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         auto* viewer = static_cast<ViewerWindow*>(self);
                         const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(viewer->sensorList_));
                         if (selected != GTK_INVALID_LIST_POSITION && static_cast<int>(selected) != viewer->device_) {
                             viewer->startWorker(static_cast<int>(selected));
                         }
                     }),
                     this);
    g_signal_connect(pause_, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
                         auto* viewer = static_cast<ViewerWindow*>(self);
                         if (viewer->worker_) {
                             viewer->worker_->setPaused(gtk_toggle_button_get_active(button));
                         }
                     }),
                     this);
    g_signal_connect(saveFrame, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         auto* viewer = static_cast<ViewerWindow*>(self);
                         if (viewer->hasFrame_) {
                             viewer->saveImage(viewer->latest_, "frame", ++viewer->savedFrames_);
                         }
                     }),
                     this);
    g_signal_connect(enhance_, "toggled",
                     G_CALLBACK(+[](GtkCheckButton*, gpointer self) { static_cast<ViewerWindow*>(self)->showFrame(); }),
                     this);

    frameArea_ = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(frameArea_), FRAME_AREA_WIDTH);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(frameArea_), FRAME_AREA_HEIGHT);
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(frameArea_),
        +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) {
            auto* viewer = static_cast<ViewerWindow*>(self);
            drawFrame(cr, viewer->hasFrame_ ? &viewer->shown_ : nullptr, width, height,
                      viewer->hasFrame_          ? ""
                      : viewer->problem_.empty() ? "waiting for the sensor"
                                                 : viewer->problem_);
        },
        this, nullptr);

    plotArea_ = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(plotArea_), 560);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(plotArea_), 260);
    gtk_widget_set_vexpand(plotArea_, TRUE);
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(plotArea_),
        +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) {
            drawPlot(cr, static_cast<ViewerWindow*>(self)->rows_, width, height);
        },
        this, nullptr);

    stripArea_ = gtk_drawing_area_new();
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(stripArea_), THUMB_HEIGHT + 2 * THUMB_GAP + 16);
    gtk_widget_set_hexpand(stripArea_, TRUE);
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(stripArea_),
        +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) {
            drawStrip(cr, static_cast<ViewerWindow*>(self)->strip_, width, height, nullptr);
        },
        this, nullptr);

    measures_ = gtk_label_new("");
    status_ = gtk_label_new("");
    message_ = gtk_label_new("");
    for (GtkWidget* label : {measures_, status_, message_}) {
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_widget_set_halign(label, GTK_ALIGN_START);
    }
    gtk_label_set_selectable(GTK_LABEL(message_), TRUE);

    GtkWidget* side = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    gtk_box_append(GTK_BOX(texts), measures_);
    gtk_box_append(GTK_BOX(texts), status_);
    gtk_box_append(GTK_BOX(side), texts);
    gtk_box_append(GTK_BOX(side), plotArea_);

    GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(middle), frameArea_);
    gtk_box_append(GTK_BOX(middle), side);

    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_start(page, 8);
    gtk_widget_set_margin_end(page, 8);
    gtk_widget_set_margin_top(page, 8);
    gtk_widget_set_margin_bottom(page, 8);
    gtk_box_append(GTK_BOX(page), controls);
    gtk_box_append(GTK_BOX(page), middle);
    gtk_box_append(GTK_BOX(page), stripArea_);
    gtk_box_append(GTK_BOX(page), message_);
    gtk_window_set_child(GTK_WINDOW(window_), page);
    gtk_window_present(GTK_WINDOW(window_));
}

void ViewerWindow::fillSensorList()
{
    std::vector<DeviceEntry> entries(128);
    const int count = sensorEnumDevices(entries.data(), static_cast<int>(entries.size()));
    GtkStringList* names = gtk_string_list_new(nullptr);
    for (int i = 0; i < count; ++i) {
        const auto productCode = static_cast<unsigned>(entries[static_cast<std::size_t>(i)].productCode);
        char name[64];
        std::snprintf(name, sizeof name, "sensor %d (0x%04x)", i, productCode);
        gtk_string_list_append(names, name);
    }
    if (count <= 0) {
        gtk_string_list_append(names, "no sensor");
    }
    gtk_drop_down_set_model(GTK_DROP_DOWN(sensorList_), G_LIST_MODEL(names));
    g_object_unref(names);
    if (options_.device < count) {
        gtk_drop_down_set_selected(GTK_DROP_DOWN(sensorList_), static_cast<guint>(options_.device));
    }
}

void ViewerWindow::startWorker(int device)
{
    worker_.reset();  // closes the old sensor's handle first
    device_ = device;
    rows_.clear();
    hasFrame_ = false;
    worker_ = std::make_unique<CaptureWorker>(device, options_.snapshot.empty() ? 0 : options_.frames);
    worker_->setPaused(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(pause_)));
}

void ViewerWindow::showFrame()
{
    if (!hasFrame_) {
        return;
    }
    shown_ = latest_;
    if (gtk_check_button_get_active(GTK_CHECK_BUTTON(enhance_))) {
        enhanceContrast(shown_.data(), SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT);
    }
    gtk_widget_queue_draw(frameArea_);
}

void ViewerWindow::say(const std::string& message)
{
    gtk_label_set_text(GTK_LABEL(message_), message.c_str());
}

void ViewerWindow::saveImage(const Frame& frame, const std::string& kind, int number)
{
    std::error_code code;
    std::filesystem::create_directories(options_.folder, code);
    char name[96];
    std::snprintf(name, sizeof name, "viewer-%s-%s-%03d.png", sessionStamp_.c_str(), kind.c_str(), number);
    const std::string path = (std::filesystem::path(options_.folder) / name).string();
    GrayImage image{SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT, frame};
    std::string error;
    if (writeImageFile(path, ImageFormat::Png, image, error)) {
        say("saved " + path);
    } else {
        say("cannot write " + path + ": " + error);
    }
}

void ViewerWindow::tick()
{
    if (!worker_) {
        return;
    }
    WorkerNews news;
    worker_->take(news);
    for (tool::TraceRow& row : news.rows) {
        rows_.push_back(row);
        if (rows_.size() > PLOT_FRAMES) {
            rows_.pop_front();
        }
    }
    framesSeen_ += static_cast<int>(news.rows.size());
    for (HandedOutImage& image : news.images) {
        ++handedOut_;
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
    if (news.problem != problem_) {
        problem_ = news.problem;
        gtk_widget_queue_draw(frameArea_);
    }
    if (!rows_.empty()) {
        gtk_label_set_text(GTK_LABEL(measures_), measuresText(rows_.back()).c_str());
    }
    gtk_label_set_text(GTK_LABEL(status_), (news.status + (problem_.empty() ? "" : "\n" + problem_)).c_str());
    if (!news.rows.empty()) {
        gtk_widget_queue_draw(plotArea_);
    }
    if (!news.images.empty()) {
        gtk_widget_queue_draw(stripArea_);
    }
    if (!options_.snapshot.empty()) {
        finished_ = finished_ || news.finished;
        // A few more ticks let every area draw what it took.
        if (finished_ && ++ticksSinceFinished_ == 4) {
            takeSnapshot();
        }
    }
}

void ViewerWindow::takeSnapshot()
{
    const int width = gtk_widget_get_width(window_);
    const int height = gtk_widget_get_height(window_);
    GdkPaintable* paintable = gtk_widget_paintable_new(window_);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool saved = false;
    const std::filesystem::path target(options_.snapshot);
    // Appended, not "." + name: GCC 12 at -O3 sees a false overlap in that
    // insert (-Wrestrict).
    std::string partial = ".";
    partial += target.filename().string();
    partial += ".partial";
    const std::string temporary = (target.parent_path() / partial).string();
    if (node != nullptr) {
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_));
        graphene_rect_t bounds;
        graphene_rect_init(&bounds, 0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        saved = texture != nullptr && gdk_texture_save_to_png(texture, temporary.c_str()) &&
                std::rename(temporary.c_str(), options_.snapshot.c_str()) == 0;
        if (texture != nullptr) {
            g_object_unref(texture);
        }
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    if (!saved) {
        std::remove(temporary.c_str());
        std::fprintf(stderr, "ravkacap-viewer: cannot write the snapshot %s\n", options_.snapshot.c_str());
        g_exitStatus = 1;
    } else {
        // Where things are in the picture, for whoever checks it.
        const Box frame = boxIn(frameArea_, window_);
        const Box strip = boxIn(stripArea_, window_);
        std::printf("snapshot %s: %d x %d, %d frames, %d images\n", options_.snapshot.c_str(), width, height,
                    framesSeen_, handedOut_);
        std::printf("frame area %d %d %d %d\n", frame.x, frame.y, frame.width, frame.height);
        std::vector<Box> slots;
        cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, strip.width, strip.height);
        cairo_t* cr = cairo_create(scratch);
        drawStrip(cr, strip_, strip.width, strip.height, &slots);
        cairo_destroy(cr);
        cairo_surface_destroy(scratch);
        for (const Box& slot : slots) {
            std::printf("strip image %d %d %d %d\n", strip.x + slot.x, strip.y + slot.y, slot.width, slot.height);
        }
        std::fflush(stdout);
    }
    gtk_window_destroy(GTK_WINDOW(window_));
}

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
    if (RavkacapViewerWindow* self = RAVKACAP_VIEWER_WINDOW(window); self->viewer != nullptr) {
        self->viewer->stopCapture();
    }
    return GTK_WINDOW_CLASS(ravkacap_viewer_window_parent_class)->close_request(window);
}

static void ravkacap_viewer_window_dispose(GObject* object)
{
    RavkacapViewerWindow* self = RAVKACAP_VIEWER_WINDOW(object);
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

RavkacapViewerWindow* newViewerWindow(GtkApplication* application, const ViewerOptions& options)
{
    auto* window = static_cast<RavkacapViewerWindow*>(g_object_new(RAVKACAP_TYPE_VIEWER_WINDOW, "application",
                                                                   application, nullptr));
    window->viewer = new ViewerWindow(GTK_WIDGET(window), options);
    return window;
}

int snapshotExitStatus()
{
    return g_exitStatus;
}

}  // namespace ravkacap::viewer
