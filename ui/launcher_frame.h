// One whole launcher frame (draw_ui): the background surface, the header with
// the brand picture, title and navigation buttons, the body of the current view
// assembled from panels, the footer with PLAY, and the dialogs. Panels are rows
// of the registry kPanelRegistry; each console profile lists the panel ids it
// shows per view. The frame keeps no state of its own between frames: the view,
// the dialogs' flags and the result live in the model. UI thread only, between
// ImGui::NewFrame and ImGui::Render.
#pragma once

#include "launcher/launcher_model.h"

// One registry row.
struct LauncherPanel {
    const char *id;  // matched against the profile's lists
    int view;        // 0 dashboard, 1 settings, 2 controller
    int column;      // placement hint: 0 first, 1 second, 2 full width or below
    bool (*available)(const LauncherModel *model);  // null: always
    void (*draw)(LauncherModel *model, const LauncherTheme &theme);
};

// The rows, ended by a row whose id is null.
extern const LauncherPanel kPanelRegistry[];

// The registry row for id when the profile's null-terminated list names it and
// the row's availability test passes for the model; else null.
const LauncherPanel *find_composed(const char *const *list, const char *id, const LauncherModel *model);

// View 0: the profile's dashboard panels in one or two columns by window width.
void draw_dashboard(LauncherModel *model, const LauncherTheme &theme, float window_w);

// Draws the frame; window_w (pixels) goes on to the dashboard.
void draw_ui(LauncherModel *model, const LauncherTheme &theme, float window_w);

// The tooltip of a disabled PLAY: the first rule that holds, with the media
// noun ("ROM" without one).
const char *launcher_play_tooltip(const LauncherModel *model, char *buffer, size_t size);

// The registry as plain functions, beside the launcher's entry points.
extern "C" {
const char *launcher_backend_name(void);                     // "Dear ImGui"
const LauncherPanel *launcher_panels_all(void);              // rows up to the null row
const LauncherPanel *launcher_panel_find(const char *id);    // exact id, or null
int launcher_panel_available(const LauncherPanel *row, const LauncherModel *model);
}
