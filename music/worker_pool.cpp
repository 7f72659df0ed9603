// The workers: who takes which track, at which priority, and how the main
// thread waits for a track and ends the pool. A change wakes only a thread
// that has something to do: a queued track one idle worker, the end of the
// queue every worker once, and a track's stage the main thread only when
// that is the track it waits for.
#include <chrono>
#include <cstdio>

#include "app/threads.h"
#include "music/stage.h"
#include "paks/pak_pass.h"

MusicWork work;

namespace {

// The first track is encoded behind the pass and not announced yet, and no
// worker has begun to check its entry. With the pool's lock.
bool check_wanted() {
    if (work.first < 0) return false;
    const TrackJob& first = work.jobs[work.first];
    return first.behind_pass && !first.checking && first.stage < Stage::announced;
}

// The run waits for its longest tracks, which the workers take first: a
// worker on one of them keeps its priority, so that it has a processor to
// itself while the workers on the shorter tracks, which have time to spare,
// give way to it and to the copy. A thread that gave way stays so.
void work_on_tracks() {
    bool gives_way = false;
    for (;;) {
        TrackJob* job;
        bool check;
        {
            std::unique_lock<std::mutex> guard(work.lock);
            work.job_queued.wait(guard, [] { return work.taken < work.queued || check_wanted() || work.closing; });
            if (work.abandon || stop_requested()) return;
            check = check_wanted();
            if (!check && work.taken == work.queued) return;
            job = check ? &work.jobs[work.first] : &work.jobs[work.queue[work.taken++]];
            if (check) job->checking = true;
        }
        const bool first = !check && job == &work.jobs[work.first];
        if ((check || job->short_track) && !gives_way) {
            lower_thread_priority();
            gives_way = true;
        }
        if (check) {
            check_behind_pass(job);
        } else if (first && work.planned > 1 && job->span_end > 0 && encode_behind_pass(job)) {
            // A single worker could not check the entry while it encodes it.
        } else {
            run_job(job);
        }
    }
}

void* worker(void*) {
    work_on_tracks();
    std::lock_guard<std::mutex> guard(work.lock);
    work.running--;
    work.stage_changed.notify_all();
    return nullptr;
}

bool start_worker() {
    {
        std::lock_guard<std::mutex> guard(work.lock);
        work.running++;
    }
    if (start_thread(worker, nullptr)) {
        work.started++;
        return true;
    }
    std::lock_guard<std::mutex> guard(work.lock);
    work.running--;
    return false;
}

// Waits until every worker has ended, unless the user stops the run: then
// those that a read or a write holds in the system are left behind, and the
// ".part" files of the tracks that they had taken go, as theirs would.
void wait_for_workers() {
    std::unique_lock<std::mutex> guard(work.lock);
    if (wait_unless_stopped(guard, work.stage_changed, [] { return work.running == 0; })) return;
    for (int k = 0; k < work.taken; k++) {
        const TrackJob* job = &work.jobs[work.queue[k]];
        char part_path[PATH_SIZE];
        if (job->stage != Stage::done && part_path_of(job, part_path)) remove_file(part_path);
    }
}

}  // namespace

void start_workers(int count) {
    while (work.started < count && start_worker()) {
    }
    work.held_back = work.started == work.while_copying && work.while_copying < work.planned;
}

// The worker held back while the paks were copied, if some track is still
// to be taken.
void start_last_worker() {
    if (!work.held_back) return;
    work.held_back = false;
    {
        std::lock_guard<std::mutex> guard(work.lock);
        if (work.taken >= work.queued) return;
    }
    start_worker();
}

void enqueue(int index) {
    std::lock_guard<std::mutex> guard(work.lock);
    work.queue[work.queued++] = index;
    work.job_queued.notify_one();
}

void set_stage(TrackJob* job, Stage stage) {
    std::lock_guard<std::mutex> guard(work.lock);
    job->stage = stage;
    if (job == work.awaited) work.stage_changed.notify_one();
}

// A track that is encoded behind the pass is announced once, by its checker
// or by its worker, whichever knows first whether its entry is intact.
void announce(TrackJob* job, bool unreadable) {
    std::lock_guard<std::mutex> guard(work.lock);
    if (job->stage >= Stage::announced) return;
    job->unreadable = unreadable;
    job->stage = Stage::announced;
    if (job == work.awaited) work.stage_changed.notify_one();
}

bool hold_made_track(TrackJob* job, FILE* written) {
    std::lock_guard<std::mutex> guard(work.lock);
    if (!work.hold_made) return false;
    job->held_file = written;
    job->stage = Stage::held;
    if (job == work.awaited) work.stage_changed.notify_one();
    return true;
}

void stop_holding_made_tracks() {
    std::lock_guard<std::mutex> guard(work.lock);
    work.hold_made = false;
}

// A stop handler cannot wake a condition variable: the main thread looks for
// a stop a few times a second while it waits. Returns the stage that the
// track came to.
Stage wait_for_track(const TrackJob* job, Stage stage) {
    std::unique_lock<std::mutex> guard(work.lock);
    work.awaited = job;
    while (!work.stage_changed.wait_for(guard, std::chrono::milliseconds(STOP_LOOK_MS),
                                        [job, stage] { return job->stage >= stage; })) {
        if (stop_requested()) {
            work.awaited = nullptr;
            guard.unlock();
            stop_run();
        }
    }
    work.awaited = nullptr;
    return job->stage;
}

// Lets the workers finish the queue and waits for all of them.
void end_workers() {
    {
        std::lock_guard<std::mutex> guard(work.lock);
        work.closing = true;
        work.job_queued.notify_all();
    }
    wait_for_workers();
}

// A run that ends while tracks are being made, on a fatal error or a stop:
// each worker leaves its track within a block, removing what it had written,
// and all are gone before the process ends, so that nothing is written while
// it exits. The tracks that wait at Stage::held go the same way: the run
// ends before they are flushed.
void abandon_music() {
    work.abandon = true;
    abandon_pass();
    stop_holding_made_tracks();
    for (int i = 0; i < work.job_count; i++) {
        TrackJob* job = &work.jobs[i];
        {
            std::lock_guard<std::mutex> guard(work.lock);
            if (job->stage != Stage::held || !job->held_file) continue;
        }
        fclose(job->held_file);
        job->held_file = nullptr;
        char part_path[PATH_SIZE];
        if (part_path_of(job, part_path)) remove_file(part_path);
    }
    end_workers();
}
