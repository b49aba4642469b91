// Worker jobs: the job record, the start operations with their checks and texts,
// the worker thread and the UI thread's poll. See launcher_jobs.h for the thread
// rules.
#include "launcher/launcher_jobs.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "diag/crash_trace.h"
#include "launcher/launcher_media.h"

// Carries one setup job at a time from the UI thread to a worker and back through g_prep_job. A
// start operation checks its conditions, resets and fills the record and launches
// prep_thread_main, which calls the host callback chosen by kind. Progress reports land in the
// record under g_prep_lock, and the next poll moves them into the model. Once done is set, the
// poll copies the result out, joins the worker and updates the model, and a finished disc job may
// start a rebuild straight from there. The model's job_running flag is what keeps a second job
// from overwriting the record.
PrepJob g_prep_job;
std::mutex g_prep_lock;

static std::thread s_worker;

// "…" in the status texts.
#define ELLIPSIS "\xE2\x80\xA6"

// Runs with no worker active, so it takes no lock. Callers fill in the paths and the mode
// afterwards, because this clears them.
static void reset_job(int kind, LauncherModel *m) {
    PrepJob &j = g_prep_job;
    j.model = m;
    j.disc_path[0] = j.output_path[0] = j.message[0] = j.progress_text[0] = j.toolchain_zip[0] = '\0';
    j.progress = -1.0f;
    j.kind = kind;
    j.toolchain_mode = 0;
    j.success = 0;
    // Relaxed is enough: constructing the thread in start_worker orders these writes before
    // anything the worker reads.
    j.done.store(0, std::memory_order_relaxed);
    j.progress_pending = 0;
}

// A thread that was never started or is already joined is not joinable, so repeated calls return
// at once.
void launcher_jobs_wait() {
    if (s_worker.joinable()) s_worker.join();
}

// The common start, once the operation has filled the job record.
static void start_worker(LauncherModel *m) {
    m->job_running = 1;
    m->job_anim = 0.0f;
    m->job_progress = -1.0f;
    m->job_error[0] = '\0';
    // Assigning to a std::thread that is still joinable ends the program through std::terminate,
    // so an earlier worker is joined first.
    launcher_jobs_wait();
    try {
        s_worker = std::thread(prep_thread_main, &g_prep_job);
    } catch (const std::system_error &) {
        // No worker will ever set done, so the record is released and job_running taken back;
        // otherwise the model would stay busy and refuse every later start.
        g_prep_job.model = nullptr;
        m->job_running = 0;
        launcher_copy_text(m->job_error, "Failed to start prepare thread.");
        m->job_status[0] = '\0';
    }
}

// ---- starting ----------------------------------------------------------------------------

void launcher_model_start_prepare_disc(LauncherModel *m, const char *path) {
    if (!m || m->job_running || (!m->prepare_disc && !m->prepare_disc_progress) || !path || !*path) return;
    // Setting the ROM clears its check results and examines the file again, so it is skipped when
    // the path is already the current one.
    if (!m->rom_path[0] || std::strcmp(m->rom_path, path) != 0) launcher_model_set_rom(m, path);
    // The paths are saved before the work starts, so the choice is kept even if the job fails.
    lm_persist_setup_sidecars(m);
    reset_job(PREP_JOB_PREPARE_DISC, m);
    launcher_copy_text(g_prep_job.disc_path, path);
    m->job_title[0] = '\0';
    launcher_copy_text(m->job_status, m->prepare_status_text ? m->prepare_status_text : "Preparing disc image" ELLIPSIS);
    start_worker(m);
}

// Checks only for a null model: the caller makes sure that no job is running and that a rebuild
// callback exists, as launcher_model_start_rebuild and the poll do. The input is whatever rom_path
// holds at this moment.
void launcher_model_begin_rebuild_locked(LauncherModel *m) {
    if (!m) return;
    reset_job(PREP_JOB_REBUILD, m);
    launcher_copy_text(g_prep_job.disc_path, m->rom_path);
    launcher_copy_text(m->job_status, m->rebuild_status_text ? m->rebuild_status_text : "Building game" ELLIPSIS);
    start_worker(m);
}

void launcher_model_start_rebuild(LauncherModel *m) {
    if (!m || m->job_running || !m->rebuild) return;
    if (!m->rom_path[0]) {
        launcher_copy_text(m->job_error, "Select a ROM before rebuilding.");
        return;
    }
    m->job_title[0] = '\0';
    launcher_model_begin_rebuild_locked(m);
}

void launcher_model_start_ensure_toolchain(LauncherModel *m) {
    if (!m || m->job_running) return;
    // The cases run from nothing to do towards real work: a toolchain that is not offered or
    // already present completes the step without a worker, and only then do a missing callback or
    // a missing zip count as errors.
    if (!m->toolchain_offered) {
        m->toolchain_ready = 1;
        m->toolchain_step_done = 1;
        return;
    }
    if (m->toolchain_ready || (m->toolchain_present && m->toolchain_present())) {
        m->toolchain_ready = 1;
        m->toolchain_step_done = 1;
        launcher_copy_text(m->job_status, "Using existing portable toolchain.");
        return;
    }
    if (!m->toolchain_ensure) {
        launcher_copy_text(m->job_error, "Toolchain install is not available in this build.");
        return;
    }
    if (!m->toolchain_auto_download && !m->toolchain_zip[0]) {
        launcher_copy_text(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    reset_job(PREP_JOB_TOOLCHAIN, m);
    // In automatic mode the record's zip path stays empty even if the model has one, and the
    // worker then passes the callback a null path.
    g_prep_job.toolchain_mode = m->toolchain_auto_download ? 1 : 0;
    if (!m->toolchain_auto_download) launcher_copy_text(g_prep_job.toolchain_zip, m->toolchain_zip);
    launcher_copy_text(m->job_title, "Installing build tools" ELLIPSIS);
    launcher_copy_text(m->job_status, m->toolchain_auto_download ? "Downloading portable cmake/clang" ELLIPSIS
                                                                 : "Installing toolchain from zip" ELLIPSIS);
    start_worker(m);
}

int launcher_model_can_advance_toolchain(const LauncherModel *m) {
    // With no toolchain step to wait for, advancing is allowed even while another job runs.
    if (!m || !m->toolchain_offered || m->toolchain_ready) return 1;
    if (m->job_running) return 0;
    // Here 1 means an install could be started, not that the toolchain is ready: a zip path or
    // automatic download is enough.
    return m->toolchain_auto_download || m->toolchain_zip[0] ? 1 : 0;
}

// ---- the worker ----------------------------------------------------------------------------

void prep_thread_main(PrepJob *job) {
    // The callbacks run without g_prep_lock held. They report through prep_progress_cb, which
    // locks it, and std::mutex is not recursive, so holding it here would deadlock.
    crash_trace_thread_enter();
    LauncherModel *m = job->model;
    job->output_path[0] = job->message[0] = '\0';
    job->success = 0;
    // A missing callback leaves success at 0 and puts its reason in message, so the poll handles
    // it like any failed job.
    switch (job->kind) {
    case PREP_JOB_TOOLCHAIN:
        if (m->toolchain_ensure) {
            job->success = m->toolchain_ensure(job->toolchain_mode, job->toolchain_zip[0] ? job->toolchain_zip : nullptr,
                                               job->message, sizeof job->message, prep_progress_cb, job) != 0;
            if (job->success) launcher_copy_text(job->output_path, "ok");
        } else {
            launcher_copy_text(job->message, "No toolchain ensure callback.");
        }
        break;
    case PREP_JOB_REBUILD:
        if (m->rebuild)
            job->success = m->rebuild(job->disc_path, job->output_path, sizeof job->output_path, job->message,
                                      sizeof job->message, prep_progress_cb, job) != 0;
        else launcher_copy_text(job->message, "No rebuild callback.");
        break;
    default:
        // The variant that reports progress is preferred; with the plain one the progress stays at
        // -1 for the whole job.
        if (m->prepare_disc_progress)
            job->success = m->prepare_disc_progress(job->disc_path, job->output_path, sizeof job->output_path,
                                                    job->message, sizeof job->message, prep_progress_cb, job) != 0;
        else if (m->prepare_disc)
            job->success = m->prepare_disc(job->disc_path, job->output_path, sizeof job->output_path, job->message,
                                           sizeof job->message) != 0;
        else launcher_copy_text(job->message, "No prepare callback.");
        break;
    }
    // The callbacks write into the buffers they were given; keep them terminated.
    job->output_path[sizeof job->output_path - 1] = job->message[sizeof job->message - 1] = '\0';
    // Must stay the last access to the record: once the poll sees it, the UI thread may reset the
    // record for another job.
    job->done.store(1, std::memory_order_release);
}

void prep_progress_cb(void *job_ptr, float fraction, const char *text) {
    PrepJob *job = static_cast<PrepJob *>(job_ptr);
    if (!job) return;
    // Only the latest report is kept: several calls between two polls show up as one update. A
    // null or empty text leaves the earlier text standing.
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->progress = fraction;
    if (text && *text) launcher_copy_text(job->progress_text, text);
    job->progress_pending = 1;
}

// ---- the poll -------------------------------------------------------------------------------

struct JobResult {
    int kind;
    int success;
    char output_path[512];
    char message[256];
};

// Takes progress and, once the worker is done, the result; false while running.
static bool take_result(LauncherModel *m, JobResult *r) {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    PrepJob &j = g_prep_job;
    // The model is null once a result has been taken, and differs when the job belongs to another
    // model; neither has anything for this caller.
    if (j.model != m) return false;
    // Taken before done is tested, so progress also arrives while the job runs. A negative
    // fraction leaves the model's last value, so a callback can change the text alone.
    if (j.progress_pending) {
        if (j.progress >= 0.0f) m->job_progress = j.progress;
        if (j.progress_text[0]) launcher_copy_text(m->job_status, j.progress_text);
        j.progress_pending = 0;
    }
    if (!j.done.load(std::memory_order_acquire)) return false;
    r->kind = j.kind;
    r->success = j.success;
    launcher_copy_text(r->output_path, j.output_path);
    launcher_copy_text(r->message, j.message);
    // Marks the result as taken, so it is not delivered twice.
    j.model = nullptr;
    return true;
}

void launcher_model_poll_prepare_disc(LauncherModel *m) {
    if (!m || !m->job_running) return;
    // At 0.02 per poll the animation wraps after about 50 frames.
    m->job_anim += 0.02f;
    if (m->job_anim > 1.0f) m->job_anim = 0.0f;
    JobResult r;
    if (!take_result(m, &r)) return;
    // The worker has already set done, so this waits only for its thread to return.
    launcher_jobs_wait();

    // Cleared before the result is handled, because the disc branch may start a rebuild that sets
    // it again.
    m->job_running = 0;
    m->job_progress = -1.0f;
    if (r.kind == PREP_JOB_TOOLCHAIN) {
        m->job_title[0] = '\0';
        if (r.success) {
            m->toolchain_ready = 1;
            m->toolchain_step_done = 1;
            m->job_error[0] = '\0';
            launcher_copy_text(m->job_status, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
        } else {
            m->job_status[0] = '\0';
            launcher_copy_text(m->job_error, r.message[0] ? r.message : "Toolchain install failed.");
        }
    } else if (r.kind == PREP_JOB_REBUILD) {
        // Success without an output path is treated as a failure, since there would be nothing to
        // relaunch.
        if (r.success && r.output_path[0]) {
            launcher_copy_text(m->relaunch_exe, r.output_path);
            // Comes after relaunch_exe is set: the sidecars are also written to that executable's
            // directory, where the rebuilt program can find them.
            lm_persist_setup_sidecars(m);
            m->build_done = 1;
            launcher_copy_text(m->job_status, m->rebuild_done_text ? m->rebuild_done_text : "Build complete.");
            m->job_error[0] = '\0';
            if (m->relaunch_after_rebuild) {
                launcher_copy_text(m->job_status, "Build complete \xE2\x80\x94 restarting" ELLIPSIS);
                m->result = LAUNCHER_MODEL_RELAUNCH;
            }
        } else {
            m->job_status[0] = '\0';
            launcher_copy_text(m->job_error, r.message[0] ? r.message : "Rebuild failed.");
        }
    } else {
        if (r.success && r.output_path[0]) {
            // The prepared image replaces the chosen path and is verified anew. The rebuild below
            // reads rom_path, so it works on this image and not on the original selection.
            launcher_model_set_rom(m, r.output_path);
            m->job_error[0] = '\0';
            if (m->rebuild_after_prepare && m->rebuild) {
                launcher_copy_text(m->job_status, m->prepare_done_text ? m->prepare_done_text
                                                                       : "Sources ready \xE2\x80\x94 starting build" ELLIPSIS);
                launcher_model_begin_rebuild_locked(m);
            } else {
                // Set only when no rebuild follows; in a chained run the rebuild's own result sets
                // build_done.
                m->build_done = 1;
                launcher_copy_text(m->job_status, m->prepare_done_text ? m->prepare_done_text : "Disc ready.");
            }
        } else {
            m->job_status[0] = '\0';
            launcher_copy_text(m->job_error, r.message[0] ? r.message : "Disc prepare failed.");
        }
    }
}
