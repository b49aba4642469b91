// Worker jobs of the setup path: preparing a disc image, rebuilding the game and
// installing a build toolchain, each handed to a host callback on a worker thread
// so the window stays responsive. At most one job runs at a time; the UI thread
// starts it and takes its progress and result over in the per-frame poll. Without
// job callbacks (this program's host passes none) no job can start: the start
// operations only report their texts or, for the toolchain, mark it ready.
//
// Threads: starts, the poll and launcher_jobs_wait run on the UI thread; the
// callback runs on the worker, which writes the job record's progress under
// g_prep_lock and its result fields without it, publishing done last (release);
// the poll reads done under the lock (acquire). The worker is joined when the
// poll takes its result, and a closing launcher waits for it.
#pragma once

#include <atomic>
#include <mutex>

#include "launcher/launcher_model.h"

enum : int { PREP_JOB_PREPARE_DISC = 0, PREP_JOB_REBUILD = 1, PREP_JOB_TOOLCHAIN = 2 };

// The one job record shared by the UI thread and the worker.
struct PrepJob {
    LauncherModel *model;  // owner; null when no result is pending
    char disc_path[512];
    char output_path[512];  // prepared image, rebuilt executable, or "ok" for the toolchain
    char message[256];
    char progress_text[256];
    char toolchain_zip[512];
    float progress;  // -1 none yet
    int kind;
    int toolchain_mode;  // 1 automatic download, 0 install from the zip
    int success;
    std::atomic<int> done;
    int progress_pending;
};

extern PrepJob g_prep_job;
extern std::mutex g_prep_lock;

// ---- starting ----------------------------------------------------------------------------

void launcher_model_start_prepare_disc(LauncherModel *model, const char *path);
void launcher_model_start_rebuild(LauncherModel *model);
void launcher_model_begin_rebuild_locked(LauncherModel *model);
void launcher_model_start_ensure_toolchain(LauncherModel *model);
int launcher_model_can_advance_toolchain(const LauncherModel *model);

// ---- progress and result ----------------------------------------------------------------------

// Once per frame on the UI thread: advances the busy animation and takes the
// worker's progress and, when it has finished, its result.
void launcher_model_poll_prepare_disc(LauncherModel *model);
// The worker's body, and the progress function handed to the callbacks.
void prep_thread_main(PrepJob *job);
void prep_progress_cb(void *job, float fraction, const char *text);
// Waits for a running worker to finish (the launcher calls it when it closes).
void launcher_jobs_wait();
