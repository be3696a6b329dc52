// The viewer's window: the live frame, the detector's state and measures,
// a scrolling plot, the strip of handed-out images, and the controls.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace ravkacap::viewer {

struct ViewerOptions {
    int device = 0;
    std::string snapshot;  // with frames: run that many frames, save the window there, quit
    int frames = 0;
    std::string folder = "captures";  // where saved frames, images and recordings go
    int zoom = 0;                     // 0 fits the frame to the window, 1 or 2 times
    bool record = false;              // record from the first frame
    int switchTo = -1;                // with snapshot: then that many frames of this sensor
};

// The snapshot gives up when no frame has come for this long.
inline constexpr int SNAPSHOT_PATIENCE_SECONDS = 10;

}  // namespace ravkacap::viewer

G_BEGIN_DECLS

#define RAVKACAP_TYPE_VIEWER_WINDOW (ravkacap_viewer_window_get_type())
G_DECLARE_FINAL_TYPE(RavkacapViewerWindow, ravkacap_viewer_window, RAVKACAP, VIEWER_WINDOW, GtkApplicationWindow)

G_END_DECLS

namespace ravkacap::viewer {

// A window of application on the sensor options.device, shown at once. The
// application holds it; it closes its sensor before it goes.
RavkacapViewerWindow* newViewerWindow(GtkApplication* application, const ViewerOptions& options);

// The exit status once the windows are gone: 1 when a snapshot could not
// be written; 3, 4 or 5 (no sensor, not ready, failing) or 6 (no frame in
// time) when it gave up waiting for frames, as the tool's statuses.
int snapshotExitStatus();

}  // namespace ravkacap::viewer
