// Recordings decoded by worker threads ahead of the driver, and replayed to it in input order.
#include "app/recording_jobs.h"

#include <algorithm>
#include <array>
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

// A program as the decoding handed it out: its bytes up to its end, and the fields around them.
struct KeptProgram {
    std::array<std::uint8_t, 32> name{};
    std::vector<std::uint8_t> bytes;
    std::uint16_t length = 0;
    std::uint16_t loaded = 0;
    bool autostart = false;
    bool crcError = false;
    std::uint8_t fileType = 1;
};

KeptProgram Keep(const ProgramImage& image) {
    const std::size_t end = std::max(image.length, image.loaded);
    return {
        image.name,      std::vector<std::uint8_t>(image.bytes.begin(), image.bytes.begin() + end),
        image.length,    image.loaded,
        image.autostart, image.crcError,
        image.fileType};
}

// The program into `image`, with zeros behind its bytes.
void HandOut(const KeptProgram& program, ProgramImage& image) {
    image.name = program.name;
    std::copy(program.bytes.begin(), program.bytes.end(), image.bytes.begin());
    std::fill(image.bytes.begin() + static_cast<std::ptrdiff_t>(program.bytes.size()),
              image.bytes.end(), 0);
    image.length = program.length;
    image.loaded = program.loaded;
    image.autostart = program.autostart;
    image.crcError = program.crcError;
    image.fileType = program.fileType;
}

bool SameOptions(const DecoderOptions& a, const DecoderOptions& b) {
    return a.filter == b.filter && a.levelControl == b.levelControl &&
           a.checksum.start == b.checksum.start && a.checksum.off == b.checksum.off &&
           a.recover == b.recover;
}

}  // namespace

enum class RecordingJobs::Call { Open, Next, RetryWhole };

// One call a worker made, and what it gave.
struct RecordingJobs::Step {
    Call call = Call::Open;
    std::vector<ConsoleText> text;  // written during the call
    Warned opened;                  // Open
    WholeRetry retry;               // RetryWhole
    LoadStatus status = LoadStatus::Failed;
    KeptProgram program;  // Next, Loaded
    ProgramTrace trace;
    RecoveryResult recovery;
    DecodingPosition position;  // after the call

    std::size_t Size() const {
        std::size_t size = sizeof(Step) + program.bytes.size();
        for (const ConsoleText& t : text) {
            size += t.text.size();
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
    std::deque<Step> steps;                // waiting for the driver
    std::size_t kept = 0;                  // their size
    bool begun = false;
    bool finished = false;
    bool dropped = false;  // the driver went past it, or decodes it itself

    void Drop() {
        dropped = true;
        steps.clear();
        kept = 0;
    }
};

struct RecordingJobs::Shared {
    std::vector<Job> jobs;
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

    // Keeps a step for the driver. A job the driver is not at yet waits while it keeps much.
    // False when the driver needs no more of it.
    bool Post(Job& job, Step step, std::vector<ConsoleText>& text) {
        step.text = std::move(text);
        text.clear();
        const std::size_t size = step.Size();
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
        job.steps.push_back(std::move(step));
        changed.notify_all();
        return true;
    }

    // The calls the driver makes, in its order: open; the next program until none comes; a
    // retry of the whole recording when none came at all, and then on again.
    void Decode(Job& job, RecordingPrograms& programs, ProgramImage& image,
                const Console& console) {
        std::vector<ConsoleText> text;
        CaptureConsoleText(&text);
        image = ProgramImage{};
        job.identity = IdentityOf(job.path);
        Step open;
        open.call = Call::Open;
        open.opened = programs.Open(SourceKind::WavFile, job.path, options, console);
        open.position = programs.Position();
        const bool opened = static_cast<bool>(open.opened);
        bool going = Post(job, std::move(open), text) && opened;
        bool found = false;
        bool retried = false;
        while (going) {
            Step next;
            next.call = Call::Next;
            next.status = programs.Next(image);
            next.position = programs.Position();
            const bool loaded = next.status == LoadStatus::Loaded;
            if (loaded) {
                next.program = Keep(image);
                next.trace = programs.Trace();
                next.recovery = programs.Recovery();
            }
            going = Post(job, std::move(next), text) && !StopRequested();
            if (!going) {
                break;
            }
            if (!loaded) {
                if (found || retried) {
                    break;
                }
                Step retry;
                retry.call = Call::RetryWhole;
                retry.retry = programs.RetryWhole();
                retry.position = programs.Position();
                retried = static_cast<bool>(retry.retry.reopened);
                going = Post(job, std::move(retry), text) && retried;
                continue;
            }
            found = true;
            going = !stopAfterOne;
        }
        programs.Close();
        CaptureConsoleText(nullptr);
    }

    void Work() {
        LeaveStopSignalsToMainThread();
        // Each worker's own: a status line it draws is marked in it.
        const Console console = this->console;
        RecordingPrograms programs;
        auto image = std::make_unique<ProgramImage>();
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
            Decode(job, programs, *image, console);
            lock.lock();
            job.finished = true;
            changed.notify_all();
        }
    }
#endif
};

RecordingJobs::RecordingJobs()
    : decoded_(std::make_unique<ProgramImage>()),
      trace_(std::make_unique<ProgramTrace>()),
      recovery_(std::make_unique<RecoveryResult>()) {}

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
    // messages), so the workers may go on past a long one.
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
    replaying_ = nullptr;
#endif
}

void RecordingJobs::Reach(std::size_t index) {
    reached_ = index;
    current_ = nullptr;
    replaying_ = nullptr;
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

// Waits for the job's next step, showing on a terminal how many inputs are done meanwhile.
// None when the job ended without that call (stopped, or ended with the run).
std::unique_ptr<RecordingJobs::Step> RecordingJobs::Take(Call call) {
#if KASSETA_THREADS
    Shared& s = *shared_;
    Job& job = *replaying_;
    std::unique_ptr<Step> step;
    bool drawn = false;
    std::size_t shown = s.inputs + 1;
    {
        std::unique_lock lock(s.mutex);
        while (job.steps.empty() && !job.finished) {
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
        if (!job.steps.empty() && job.steps.front().call == call) {
            step = std::make_unique<Step>(std::move(job.steps.front()));
            job.steps.pop_front();
            job.kept -= step->Size();
        }
    }
    s.changed.notify_all();
    // The line goes again, so that the screen is as the recording's own messages expect it.
    if (drawn && console_->statusShown) {
        PrintProgressStatus(*console_, "%s", "");
        console_->statusShown = false;
    }
    return step;
#else
    (void)call;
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

void RecordingJobs::Replay(const Step& step) {
    position_ = step.position;
    for (const ConsoleText& text : step.text) {
        WriteConsoleText(text.stream, text.text);
    }
}

Warned RecordingJobs::Open(SourceKind kind, const std::string& path, const DecoderOptions& options,
                           const Console& console) {
    replaying_ = nullptr;
    if (current_ != nullptr && kind == SourceKind::WavFile && path == current_->path &&
        SameOptions(options, shared_->options)) {
        replaying_ = current_;
        const std::unique_ptr<Step> step = Take(Call::Open);
        // The file the worker read must be the one there now.
        if (step != nullptr && IdentityOf(path) == current_->identity) {
            Replay(*step);
            return std::move(step->opened);
        }
        replaying_ = nullptr;
        Drop(*current_);
    }
    current_ = nullptr;
    *decoded_ = ProgramImage{};
    return programs_.Open(kind, path, options, console);
}

LoadStatus RecordingJobs::Next(ProgramImage& image) {
    if (replaying_ == nullptr) {
        const LoadStatus status = programs_.Next(*decoded_);
        if (status == LoadStatus::Loaded) {
            HandOut(Keep(*decoded_), image);
        }
        return status;
    }
    const std::unique_ptr<Step> step = Take(Call::Next);
    if (step == nullptr) {
        return LoadStatus::Failed;
    }
    Replay(*step);
    if (step->status == LoadStatus::Loaded) {
        HandOut(step->program, image);
        *trace_ = std::move(step->trace);
        *recovery_ = std::move(step->recovery);
    }
    return step->status;
}

const ProgramTrace& RecordingJobs::Trace() const {
    return replaying_ != nullptr ? *trace_ : programs_.Trace();
}

const RecoveryResult& RecordingJobs::Recovery() const {
    return replaying_ != nullptr ? *recovery_ : programs_.Recovery();
}

WholeRetry RecordingJobs::RetryWhole() {
    if (replaying_ == nullptr) {
        return programs_.RetryWhole();
    }
    const std::unique_ptr<Step> step = Take(Call::RetryWhole);
    if (step == nullptr) {
        return {{{}, Failure{}}, {}};
    }
    Replay(*step);
    return std::move(step->retry);
}

DecodingPosition RecordingJobs::Position() const {
    return replaying_ != nullptr ? position_ : programs_.Position();
}

void RecordingJobs::Close() {
    End();
    programs_.Close();
}

}  // namespace kasseta
