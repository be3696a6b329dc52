// The viewer's window: the live frame, the detector's state and measures,
// a scrolling plot, the strip of handed-out images, and the controls.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <memory>
#include <string>

#include "capture_worker.h"
#include "drawing.h"

namespace ravkacap::viewer {

struct ViewerOptions {
    int device = 0;
    std::string snapshot; // with frames: run that many frames, save the window there, quit
    int frames = 0;
    std::string folder = "captures"; // where saved frames and images go
};

class ViewerWindow {
public:
    ViewerWindow(GtkApplication* application, ViewerOptions options);
    ~ViewerWindow();
    ViewerWindow(const ViewerWindow&) = delete;
    ViewerWindow& operator=(const ViewerWindow&) = delete;

    // The exit status once the window is gone: 1 when a snapshot failed.
    static int exitStatus();

private:
    void build(GtkApplication* application);
    void fillSensorList();
    void startWorker(int device);
    void tick();
    void showFrame();
    void saveImage(const Frame& frame, const std::string& kind, int number);
    void takeSnapshot();
    void say(const std::string& message);

    static gboolean onTick(gpointer self);
    static gboolean onCloseRequest(GtkWindow* window, gpointer self);
    static void onDestroy(GtkWidget* widget, gpointer self);

    ViewerOptions options_;
    GtkWidget* window_ = nullptr;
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

} // namespace ravkacap::viewer
