// The search for programs the first decoding passed over: every pass over the stretch between
// two programs it gave, the earliest program any of them found taken first.
#include <algorithm>
#include <memory>

#include "platform/stop_signals.h"
#include "recovery/recovery.h"
#include "recovery/recovery_pass.h"
#include "recovery/sector_merge.h"

namespace kasseta {

namespace {

// A program one pass of the search for missed programs found, and by which pass.
struct Candidate {
    std::size_t pass;
    std::unique_ptr<ProgramImage> image;
    ProgramTrace trace;
};

// The earliest program any pass found, from every pass's reading of it: the first reading that
// is whole, or the readings put together sector by sector.
FoundProgram EarliestProgram(const std::vector<Candidate>& candidates,
                             const std::vector<PassSettings>& passes, const PassWindow& window) {
    const RecoverySource& source = window.source;
    const Candidate* target = &candidates.front();
    for (const Candidate& c : candidates) {
        if (c.trace.start < target->trace.start) {
            target = &c;
        }
    }
    FoundProgram program;
    program.recovery.attempted = true;
    program.recovery.passes = static_cast<int>(passes.size()) - 1;
    program.recovery.mended = true;
    SectorMerge merge;
    for (const Candidate& c : candidates) {
        const std::uint64_t apart = c.trace.start > target->trace.start
                                        ? c.trace.start - target->trace.start
                                        : target->trace.start - c.trace.start;
        if (!SameProgram(*c.image, *target->image) || apart > kSampleRate) {
            continue;
        }
        if (!c.image->crcError) {
            program.image = std::make_unique<ProgramImage>(*c.image);
            program.trace = c.trace;
            program.recovery.whole = true;
            program.recovery.settings = Describe(passes[c.pass], source);
            return program;
        }
        merge.Add(*c.image, c.trace);
    }
    AddDemodulatedSectors(window, target->trace.start, merge);
    program.image = std::make_unique<ProgramImage>();
    merge.Store(*program.image);
    program.trace = target->trace;
    program.recovery.whole = !program.image->crcError;
    program.recovery.mergedFrom = merge.Contributors();
    program.recovery.unreadable = merge.Missing();
    return program;
}

}  // namespace

std::vector<FoundProgram> FindMissedPrograms(const RecoverySource& source, std::uint64_t from,
                                             std::uint64_t to, const DecoderOptions& options) {
    // The first decoding's own settings too: it may have been busy with something else when
    // the program began.
    std::vector<PassSettings> passes{
        {options.filter, options.levelControl == 1 ? 1U : 0U, source.gain, source.pick}};
    for (const PassSettings& pass : PassesFor(options, source, 0)) {
        passes.push_back(pass);
    }
    // Each pass goes over the stretch once: one that found nothing is not run again, and a
    // program it found behind the one taken waits for its turn, so that the search never goes
    // back over what a pass has read.
    std::vector<bool> exhausted(passes.size(), false);
    std::vector<Candidate> ahead;
    std::vector<FoundProgram> found;
    std::uint64_t position = from;
    // The program that began at `to` is the next one the first decoding gave.
    PassWindow window{source, options, 0, to + kMargin, 0, to > kMargin ? to - kMargin : 0};
    while (position < to && !StopRequested()) {
        window.from = position > kMargin ? position - kMargin : 0;
        window.notBefore = position;
        std::vector<Candidate> candidates;
        for (std::size_t i = 0; i < passes.size(); ++i) {
            if (StopRequested()) {
                break;
            }
            const auto waiting = std::find_if(ahead.begin(), ahead.end(),
                                              [i](const Candidate& c) { return c.pass == i; });
            if (waiting != ahead.end()) {
                candidates.push_back(std::move(*waiting));
                ahead.erase(waiting);
                continue;
            }
            if (exhausted[i]) {
                continue;
            }
            ShowPass(source, "looking for missed programs", i + 1, passes.size());
            Candidate c{i, std::make_unique<ProgramImage>(), {}};
            if (DecodePass(window, passes[i], *c.image, c.trace)) {
                candidates.push_back(std::move(c));
            } else {
                exhausted[i] = true;
            }
        }
        if (candidates.empty()) {
            break;
        }
        FoundProgram program = EarliestProgram(candidates, passes, window);
        position = std::max(position + 1, program.trace.end);
        found.push_back(std::move(program));
        for (Candidate& c : candidates) {
            if (c.trace.start >= position) {
                ahead.push_back(std::move(c));
            }
        }
    }
    return found;
}

}  // namespace kasseta
