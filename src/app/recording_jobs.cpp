// Recordings decoded by worker threads ahead of the driver, and taken by it in input order.
#include "app/recording_jobs.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/file_kind.h"
#include "core/file_path.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"

// The web page has no threads: there every recording is decoded as the driver comes to it.
#ifndef __EMSCRIPTEN__
#define KASSETA_THREADS 1
#include <condition_variable>
#include <mutex>
#include <thread>
#else
#define KASSETA_THREADS 0
#endif

namespace kasseta {

namespace {

bool SameOptions(const DecoderOptions& a, const DecoderOptions& b) {
    return a.filter == b.filter && a.levelControl == b.levelControl &&
           a.checksum.start == b.checksum.start && a.checksum.off == b.checksum.off &&
           a.recover == b.recover;
}

}  // namespace

// What a worker keeps of a recording for the driver: its opening, then each of its values.
struct RecordingJobs::Value {
    bool opening = false;
    Warned opened;       // the opening
    RecordingStep step;  // a value; for the opening only its position

    std::size_t Size() const {
        std::size_t size = sizeof(Value) + (step.image != nullptr ? sizeof(ProgramImage) : 0);
        for (const RecordingNote& note : step.notes) {
            size += sizeof(note) + note.text.size();
            for (const std::string& warning : note.opened.warnings) {
                size += warning.size();
            }
        }
        for (const std::string& warning : opened.warnings) {
            size += warning.size();
        }
        return size;
    }
};

// A recording file of the run, as a worker decodes it.
struct RecordingJobs::Job {
    std::size_t index = 0;  // among the jobs
    std::size_t input = 0;  // among the run's inputs
    std::string path;
    std::uintmax_t size = 0;               // of the file: how long the decoding will take
    std::optional<FileIdentity> identity;  // of the file the worker opened
    std::deque<Value> values;              // waiting for the driver
    std::size_t kept = 0;                  // their size
    bool begun = false;
    bool finished = false;
    bool dropped = false;  // the driver went past it, or decodes it itself

    void Drop() {
        dropped = true;
        values.clear();
        kept = 0;
    }
};

struct RecordingJobs::Shared {
    std::deque<Job> jobs;  // not moved as it grows: what a job keeps moves only
    std::size_t inputs = 0;
    DecoderOptions options;
    bool stopAfterOne = false;
    Console console;            // for the workers, without progress lines
    std::size_t ahead = 0;      // jobs from the first the driver still needs that may be begun
    std::size_t keptBytes = 0;  // what a job the driver is not at yet may keep
#if KASSETA_THREADS
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;     // the first job not begun
    std::size_t head = 0;     // the first job the driver still needs
    std::size_t waiting = 0;  // workers waiting for the driver to take what they keep
    bool ending = false;
    std::vector<std::thread> workers;

    // The job to begin next; none for now when every job within reach is begun. In list
    // order, except once the end of the list is within reach: then the largest file first, so
    // that no worker is left decoding a long recording alone while the others have none.
    Job* Pick() {
        while (next < jobs.size() && (jobs[next].begun || jobs[next].dropped)) {
            ++next;
        }
        const std::size_t reach = std::min(jobs.size(), head + ahead);
        if (next >= reach) {
            return nullptr;
        }
        if (reach < jobs.size()) {
            return &jobs[next];
        }
        Job* largest = nullptr;
        for (std::size_t j = next; j < reach; ++j) {
            if (!jobs[j].begun && !jobs[j].dropped &&
                (largest == nullptr || jobs[j].size > largest->size)) {
                largest = &jobs[j];
            }
        }
        return largest;
    }

    // Inputs done: those before the one in hand, and every job decoded from it on.
    std::size_t Done(std::size_t reached) const {
        std::size_t done = reached;
        for (std::size_t j = head; j < jobs.size(); ++j) {
            done += jobs[j].finished && !jobs[j].dropped ? 1 : 0;
        }
        return done;
    }

    // Keeps a value for the driver. A job the driver is not at yet waits while it keeps much.
    // False when the driver needs no more of it.
    bool Post(Job& job, Value value) {
        const std::size_t size = value.Size();
        std::unique_lock lock(mutex);
        const auto room = [&] {
            return ending || job.dropped || job.index == head || job.kept + size <= keptBytes;
        };
        if (!room()) {
            // The driver takes over the first job itself if every worker waits like this.
            ++waiting;
            changed.notify_all();
            changed.wait(lock, room);
            --waiting;
        }
        if (ending || job.dropped) {
            return false;
        }
        job.kept += size;
        job.values.push_back(std::move(value));
        changed.notify_all();
        return true;
    }

    // The recording's loop, as the driver runs it: opened, then its values up to its end.
    void Decode(Job& job, RecordingPrograms& programs, const Console& console) {
        job.identity = IdentityOf(job.path);
        Value open;
        open.opening = true;
        open.opened = programs.Open(SourceKind::WavFile, job.path, options, console, stopAfterOne);
        open.step.position = programs.Position();
        const bool opened = static_cast<bool>(open.opened);
        bool going = Post(job, std::move(open)) && opened;
        while (going) {
            Value value;
            value.step = programs.Next();
            const bool program = value.step.IsProgram();
            going = Post(job, std::move(value)) && program && !StopRequested();
        }
        programs.Close();
    }

    void Work() {
        LeaveStopSignalsToMainThread();
        // Each worker's own: a status line it draws is marked in it.
        const Console console = this->console;
        RecordingPrograms programs;
        std::unique_lock lock(mutex);
        while (!ending && !StopRequested()) {
            Job* const picked = Pick();
            if (picked == nullptr) {
                if (next >= jobs.size()) {
                    break;
                }
                changed.wait(lock);
                continue;
            }
            Job& job = *picked;
            job.begun = true;
            lock.unlock();
            Decode(job, programs, console);
            lock.lock();
            job.finished = true;
            changed.notify_all();
        }
    }
#endif
};

RecordingJobs::RecordingJobs() = default;

RecordingJobs::~RecordingJobs() {
    End();
}

unsigned RecordingJobs::DefaultJobs() {
#if KASSETA_THREADS
    return std::max(1u, std::thread::hardware_concurrency());
#else
    return 1;
#endif
}

void RecordingJobs::Start(const InputList& inputs, unsigned jobs, const DecoderOptions& options,
                          bool stopAfterOne, const Console& console, std::size_t keptBytes) {
#if KASSETA_THREADS
    auto shared = std::make_unique<Shared>();
    std::size_t count = 0;
    std::string input;
    for (std::size_t at = 0; inputs.NameAt(at, input); ++count) {
        if (StopRequested()) {
            return;  // the driver ends the run before its first input
        }
        // A recording that can be read again: the driver may have to decode it itself.
        const FileKind& kind = KindOf(input);
        if (kind.yield == Yield::Signal && kind.readTwice && IsRegularFile(input)) {
            Job& job = shared->jobs.emplace_back();
            job.index = shared->jobs.size() - 1;
            job.input = count;
            job.path = input;
            std::error_code error;
            job.size = std::filesystem::file_size(FilePath(input), error);
            if (error) {
                job.size = 0;
            }
        }
    }
    if (jobs < 2 || shared->jobs.size() < 2) {
        return;
    }
    console_ = &console;
    shared->inputs = count;
    shared->options = options;
    shared->stopAfterOne = stopAfterOne;
    shared->console = console;
    shared->console.progress = false;
    shared->console.statusShown = false;
    // Recordings decoded and not yet taken by the driver keep little (their programs and
    // notes), so the workers may go on past a long one.
    shared->ahead = std::size_t{4} * jobs;
    shared->keptBytes = keptBytes;
    shared_ = std::move(shared);
    const std::size_t workers = std::min<std::size_t>(jobs, shared_->jobs.size());
    for (std::size_t i = 0; i < workers; ++i) {
        shared_->workers.emplace_back([shared = shared_.get()] { shared->Work(); });
    }
#else
    (void)inputs;
    (void)jobs;
    (void)options;
    (void)stopAfterOne;
    (void)console;
    (void)keptBytes;
#endif
}

void RecordingJobs::End() {
#if KASSETA_THREADS
    if (!shared_) {
        return;
    }
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->ending = true;
    }
    shared_->changed.notify_all();
    for (std::thread& worker : shared_->workers) {
        worker.join();
    }
    shared_->workers.clear();
    current_ = nullptr;
    taking_ = nullptr;
#endif
}

void RecordingJobs::Reach(std::size_t index) {
    reached_ = index;
    current_ = nullptr;
    taking_ = nullptr;
#if KASSETA_THREADS
    if (!shared_) {
        return;
    }
    Shared& s = *shared_;
    {
        const std::lock_guard lock(s.mutex);
        while (s.head < s.jobs.size() && s.jobs[s.head].input < index) {
            s.jobs[s.head++].Drop();
        }
        if (s.head < s.jobs.size() && s.jobs[s.head].input == index && !s.ending) {
            current_ = &s.jobs[s.head];
        }
    }
    s.changed.notify_all();
#endif
}

// Waits for the job's next value, showing on a terminal how many inputs are done meanwhile.
// None when the job ended without it (stopped, or ended with the run).
std::unique_ptr<RecordingJobs::Value> RecordingJobs::Take() {
#if KASSETA_THREADS
    Shared& s = *shared_;
    Job& job = *taking_;
    std::unique_ptr<Value> value;
    bool drawn = false;
    std::size_t shown = s.inputs + 1;
    {
        std::unique_lock lock(s.mutex);
        while (job.values.empty() && !job.finished) {
            // Stopped before a worker began it, or every worker waits until the driver takes
            // what it keeps of later jobs: the driver decodes it (and stops as before).
            if (!job.begun && (StopRequested() || s.waiting == s.workers.size())) {
                break;
            }
            if (const std::size_t done = s.Done(reached_); done != shown) {
                shown = done;
                lock.unlock();
                PrintProgressStatus(*console_, "Processing: %zu of %zu inputs done", done,
                                    s.inputs);
                drawn = console_->statusShown;
                lock.lock();
                continue;
            }
            s.changed.wait_for(lock, std::chrono::milliseconds(100));
        }
        if (!job.values.empty()) {
            value = std::make_unique<Value>(std::move(job.values.front()));
            job.values.pop_front();
            job.kept -= value->Size();
        }
    }
    s.changed.notify_all();
    // The line goes again, so that the screen is as the recording's own messages expect it.
    if (drawn && console_->statusShown) {
        PrintProgressStatus(*console_, "%s", "");
        console_->statusShown = false;
    }
    return value;
#else
    return nullptr;
#endif
}

// The driver decodes the recording itself after all: the worker stops at its next step.
void RecordingJobs::Drop(Job& job) {
#if KASSETA_THREADS
    {
        const std::lock_guard lock(shared_->mutex);
        job.Drop();
    }
    shared_->changed.notify_all();
#else
    (void)job;
#endif
}

Warned RecordingJobs::Open(SourceKind kind, const std::string& path, const DecoderOptions& options,
                           const Console& console, bool onlyFirst) {
    taking_ = nullptr;
    if (current_ != nullptr && kind == SourceKind::WavFile && path == current_->path &&
        SameOptions(options, shared_->options) && onlyFirst == shared_->stopAfterOne) {
        taking_ = current_;
        const std::unique_ptr<Value> value = Take();
        // The file the worker read must be the one there now.
        if (value != nullptr && value->opening && IdentityOf(path) == current_->identity) {
            position_ = value->step.position;
            return std::move(value->opened);
        }
        taking_ = nullptr;
        Drop(*current_);
    }
    current_ = nullptr;
    return programs_.Open(kind, path, options, console, onlyFirst);
}

RecordingStep RecordingJobs::Next() {
    if (taking_ == nullptr) {
        return programs_.Next();
    }
    const std::unique_ptr<Value> value = Take();
    if (value == nullptr || value->opening) {
        // The worker ended without it: stopped.
        RecordingStep end;
        end.end = RecordingEnd::Stopped;
        end.position = position_;
        return end;
    }
    position_ = value->step.position;
    return std::move(value->step);
}

void RecordingJobs::Close() {
    End();
    programs_.Close();
}

}  // namespace kasseta
