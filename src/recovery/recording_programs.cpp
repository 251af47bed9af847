// A recording's programs, first decoding and recovery together.
#include "recovery/recording_programs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/sample_rate.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"
#include "recovery/recording_level.h"
#include "recovery/recovery_pass.h"

namespace kasseta {

namespace {

// Longer than the gap and the closing tone between two programs, shorter than any program.
constexpr std::uint64_t kOffSpeedGap = kSampleRate * 5 / 2;
// Programs within this share of the normal speed are the first decoding's and its recovery's to
// read (their tones wander so far on a worn tape); those further off, the structure reader's.
constexpr double kNearNormalSpeed = 0.15;

// A retry that would not help: no message.
WholeRetry NoRetry() {
    return {Warned{{}, Failure{}}, {}};
}

}  // namespace

RecordingPrograms::RecordingPrograms()
    : signal_(std::make_unique<SignalInput>()), decoding_(std::make_unique<ProgramImage>()) {}

Warned RecordingPrograms::Open(SourceKind kind, const std::string& path,
                               const DecoderOptions& options, const Console& console,
                               bool onlyFirst) {
    onlyFirst_ = onlyFirst;
    found_ = false;
    retried_ = false;
    ended_.reset();
    notes_.clear();
    *decoding_ = ProgramImage{};
    kind_ = kind;
    path_ = path;
    options_ = options;
    console_ = &console;
    // A sound device keeps what it recorded; a file is read again if it is a regular one.
    reopens_ = SourceRowOf(kind)->live != nullptr || IsRegularFile(path);
    missed_.clear();
    offSpeedRead_ = 0;
    recovery_ = {};
    work_ = {};
    Warned opened = SignalInputOpen(*signal_, kind, path, console);
    // Every recording starts fresh, once the samples of the last block are given back: nothing
    // of the one before carries into it, so it decodes the same alone, in a list and beside
    // others.
    signal_->filter = FilterState{};
    signal_->level = LevelControl{};
    signal_->decoder = TapeDecoder{};
    return opened;
}

void RecordingPrograms::Close() {
    SignalInputClose(*signal_);
}

RecoverySource RecordingPrograms::Source() {
    RecoverySource source = RecoverySourceOf(*signal_, path_);
    source.work = &work_;
    source.console = console_;
    return source;
}

// Recovery reads the recording file again, or the recent samples the sound input kept.
bool RecordingPrograms::Recovers() const {
    return options_.recover && signal_->source.row != nullptr && reopens_;
}

RecordingStep RecordingPrograms::Ended(RecordingStep step, RecordingEnd end) {
    ended_ = end;
    step.end = end;
    step.position = Position();
    step.notes = std::move(notes_);
    notes_.clear();
    return step;
}

// A program whose signal was lost is said so as the decoding hands it out, before the programs
// found ahead of it.
void RecordingPrograms::NoteLostSignal(const ProgramImage& image) {
    if (signal_->signalLost) {
        signal_->signalLost = false;
        notes_.push_back({RecordingNote::Kind::Status,
                          "Failed to load file: " + TapeNameText(image) + " (signal lost)",
                          {}});
    }
}

// The policy of the whole recording: its programs one by one, and when it gave none, a retry
// of the whole of it (noted, with why) that gives its programs in their place.
RecordingStep RecordingPrograms::Next() {
    RecordingStep step;
    if (ended_) {
        return Ended(std::move(step), *ended_);
    }
    for (;;) {
        const LoadStatus status = NextProgram(*decoding_);
        if (status == LoadStatus::Loaded) {
            break;
        }
        if (StopRequested()) {
            return Ended(std::move(step), RecordingEnd::Stopped);
        }
        if (found_ || retried_) {
            return Ended(std::move(step), RecordingEnd::Read);
        }
        retried_ = true;
        WholeRetry retry = RetryWhole();
        if (StopRequested()) {
            return Ended(std::move(step), RecordingEnd::Stopped);
        }
        const bool reopened = static_cast<bool>(retry.reopened);
        notes_.push_back({RecordingNote::Kind::Opened, {}, std::move(retry.reopened)});
        if (!reopened) {
            return Ended(std::move(step), RecordingEnd::NotReopened);
        }
        if (!retry.note.empty()) {
            notes_.push_back({RecordingNote::Kind::Out, std::move(retry.note), {}});
        }
    }
    found_ = true;
    // The whole image, with zeros behind the program's bytes.
    step.image = std::make_unique<ProgramImage>(*decoding_);
    const std::size_t end = std::max(step.image->length, step.image->loaded);
    std::fill(step.image->bytes.begin() + static_cast<std::ptrdiff_t>(end), step.image->bytes.end(),
              0);
    step.trace = Trace();
    step.recovery = recovery_;
    step.position = Position();
    step.notes = std::move(notes_);
    notes_.clear();
    if (onlyFirst_) {
        ended_ = RecordingEnd::AfterOne;
    }
    return step;
}

// A leader the first decoding recognised before the program it gives next (or before the end)
// was signal that gave nothing: the recovery looks there, and what it finds comes first. A
// damaged program is decoded again.
LoadStatus RecordingPrograms::NextProgram(ProgramImage& image) {
    recovery_ = {};
    if (missed_.empty()) {
        const LoadStatus status = LoadNextProgram(*signal_, image, options_, *console_);
        NoteLostSignal(image);
        FindMissed(status, image);
        if (missed_.empty()) {
            if (status == LoadStatus::Loaded && image.crcError && Recovers()) {
                recovery_ = RecoverProgram(Source(), Trace(), image, options_);
                FindMissedBehind();
            }
            return status;
        }
    }
    FoundProgram next = std::move(missed_.front());
    missed_.pop_front();
    image = *next.image;
    signal_->decoder.trace = next.trace;
    if (next.recovery.attempted) {
        recovery_ = next.recovery;
    } else if (image.crcError && Recovers()) {
        recovery_ = RecoverProgram(Source(), Trace(), image, options_);
        FindMissedBehind();
    }
    return LoadStatus::Loaded;
}

void RecordingPrograms::FindMissed(LoadStatus status, const ProgramImage& image) {
    TapeDecoder& decoder = signal_->decoder;
    const std::uint64_t from = decoder.unclaimedLeader;
    decoder.unclaimedLeader = TapeDecoder::kNoLeader;
    const std::uint64_t to = status == LoadStatus::Loaded ? decoder.trace.start : decoder.samples;
    if (!Recovers()) {
        return;
    }
    std::vector<FoundProgram> found;
    if (from < to) {
        found = FindMissedPrograms(Source(), from, to, options_);
    }
    FindOffSpeed(status, to, found);
    if (found.empty()) {
        return;
    }
    for (FoundProgram& program : found) {
        missed_.push_back(std::move(program));
    }
    if (status == LoadStatus::Loaded) {
        missed_.push_back({std::make_unique<ProgramImage>(image), decoder.trace, {}});
    }
}

// A stretch before `to` longer than the gap between two programs, in which the first decoding
// gave none, may hold programs at a speed its leader window leaves out (a tape saved with its
// tones raised, by a fast loader or on a slow deck, among normal ones): they are read by the
// block structure, and join those found at the normal speed in tape order. A recording that
// gave nothing at all leaves them to the retry of the whole of it.
void RecordingPrograms::FindOffSpeed(LoadStatus status, std::uint64_t to,
                                     std::vector<FoundProgram>& found) {
    const std::uint64_t from = offSpeedRead_;
    const bool loaded = status == LoadStatus::Loaded;
    if (loaded) {
        offSpeedRead_ = std::max(offSpeedRead_, signal_->decoder.trace.end);
    } else {
        offSpeedRead_ = std::max(offSpeedRead_, to);
    }
    if (from >= to || to - from < kOffSpeedGap ||
        (!found_ && !retried_ && !loaded && found.empty())) {
        return;
    }
    const std::size_t normal = found.size();
    for (FoundProgram& program : FindProgramsByStructure(Source(), options_, from, to)) {
        const double speed = program.recovery.speed;
        const bool read =
            std::any_of(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(normal),
                        [&](const FoundProgram& other) {
                            return program.trace.start < other.trace.end &&
                                   other.trace.start < program.trace.end;
                        });
        if (!read && std::abs(speed - 1.0) > kNearNormalSpeed) {
            found.push_back(std::move(program));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const FoundProgram& a, const FoundProgram& b) {
        return a.trace.start < b.trace.start;
    });
}

// A damaged program that a pass read whole may have ended well before the first decoding let
// go of it, which took the blocks of the programs behind it for its own: those are looked for
// there, and come next.
void RecordingPrograms::FindMissedBehind() {
    // Past the closing tone of the program read whole.
    const std::uint64_t from = recovery_.end + kSampleRate / 4;
    const std::uint64_t to = signal_->decoder.trace.end;
    if (!recovery_.whole || recovery_.end == 0 || from >= to) {
        return;
    }
    std::vector<FoundProgram> found = FindMissedPrograms(Source(), from, to, options_);
    for (auto program = found.rbegin(); program != found.rend(); ++program) {
        missed_.push_front(std::move(*program));
    }
}

WholeRetry RecordingPrograms::RetryWhole() {
    if (!Recovers() || LiveInput(signal_->source) != nullptr) {
        return NoRetry();
    }
    const WholeRecordingRetry plan = PlanWholeRecordingRetry(path_);
    if (!plan.retry) {
        return FindByStructure();
    }
    WholeRetry retry{SignalInputOpen(*signal_, kind_, path_, *console_), {}};
    if (!retry.reopened) {
        return retry;
    }
    signal_->gain = plan.gain;
    PickChannels(signal_->source, plan.pick);
    offSpeedRead_ = 0;  // its stretches are looked at again, as the retry decodes them
    if (plan.pick == ChannelPick::Difference) {
        retry.note =
            "Out-of-phase stereo recording: decoded again from the difference of its channels.\n";
    }
    if (plan.gain != kUnityGain) {
        retry.note += "Quiet recording: decoded again with its level raised by " +
                      std::to_string(GainDecibels(plan.gain)) + " dB.\n";
    }
    return retry;
}

// Tones far from their normal speed: the programs are read by the block structure, and handed
// out before the recording, opened again, is found to give nothing more.
WholeRetry RecordingPrograms::FindByStructure() {
    std::vector<FoundProgram> found = FindProgramsByStructure(Source(), options_);
    // The decoding of the recording opened again finds their leaders again.
    offSpeedRead_ = std::numeric_limits<std::uint64_t>::max();
    if (found.empty()) {
        return NoRetry();
    }
    WholeRetry retry{SignalInputOpen(*signal_, kind_, path_, *console_),
                     "No program at the normal speed of the tones: decoded again by the block "
                     "structure.\n"};
    if (!retry.reopened) {
        return retry;
    }
    for (FoundProgram& program : found) {
        missed_.push_back(std::move(program));
    }
    return retry;
}

}  // namespace kasseta
