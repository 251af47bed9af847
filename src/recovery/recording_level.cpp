// How loud a recording file is in the band of the tape tones, and how a quiet or out-of-phase
// one is read again.
#include "recovery/recording_level.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/stop_signals.h"
#include "recovery/recovery.h"

namespace kasseta {

namespace {

// 90 % of full range, the level the gain brings the peaks to.
constexpr std::int64_t kRaisedPeak = 29490;
// Peaks below this are the noise of an empty recording, not a quiet tape.
constexpr std::int32_t kQuietFloor = 100;
// The difference of the channels this many times louder than their mean: out of phase.
constexpr std::int32_t kOutOfPhaseRatio = 4;

// The largest magnitudes of a recording file's samples made as `pick` asks, as they are and
// through the strong filter (the band of the tape tones); 0 for a file that cannot be read or
// (for any pick but Mix) is not stereo.
struct RecordingPeaks {
    std::int32_t raw = 0;
    std::int32_t tones = 0;
};

RecordingPeaks PeaksOf(const std::string& path, ChannelPick pick) {
    Console quiet;
    quiet.quiet = true;
    auto input = std::make_unique<SignalInput>();
    if (!SignalInputOpen(*input, SourceKind::WavFile, path, quiet)) {
        return {};
    }
    const RecoverySource source = RecoverySourceOf(*input, path);
    RecordingPeaks peaks;
    if (pick == ChannelPick::Mix || source.stereo) {
        PickChannels(input->source, pick);
        SampleBlock& block = input->block;
        while (!StopRequested() &&
               (block.end = input->source.row->read(input->source, block.raw.data(),
                                                    block.raw.size(), kKeepNoSamples)) > 0) {
            StrongFilterBlock(input->filter.strong, block.raw.data(), block.filtered.data(),
                              block.end);
            for (std::size_t i = 0; i < block.end; ++i) {
                const std::int32_t x = block.raw[i];
                const std::int32_t y = block.filtered[i];
                peaks.raw = std::max(peaks.raw, x < 0 ? -x : x);
                peaks.tones = std::max(peaks.tones, y < 0 ? -y : y);
            }
        }
        block.end = 0;
    }
    SignalInputClose(*input);
    return peaks;
}

}  // namespace

std::int32_t RaisedGain(std::int32_t peak) {
    if (peak <= 0) {
        return kUnityGain;
    }
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(kRaisedPeak * kUnityGain / peak, std::int64_t{kUnityGain} * 1024));
}

int GainDecibels(std::int32_t gain) {
    return static_cast<int>(std::lround(20.0 * std::log10(static_cast<double>(gain) / kUnityGain)));
}

WholeRecordingRetry PlanWholeRecordingRetry(const std::string& path) {
    WholeRecordingRetry plan;
    const RecordingPeaks mix = PeaksOf(path, ChannelPick::Mix);
    const RecordingPeaks difference = PeaksOf(path, ChannelPick::Difference);
    // Out of phase, the channels cancel in their mean and add up in their difference.
    if (difference.tones >= kQuietFloor && difference.tones / kOutOfPhaseRatio > mix.tones) {
        plan.pick = ChannelPick::Difference;
    }
    const RecordingPeaks& peaks = plan.pick == ChannelPick::Mix ? mix : difference;
    if (peaks.tones < kQuietFloor) {
        return plan;
    }
    if (peaks.tones < LevelControlMode::kSearchingThreshold) {
        plan.gain = RaisedGain(peaks.raw);
    }
    plan.retry = plan.gain != kUnityGain || plan.pick != ChannelPick::Mix;
    return plan;
}

}  // namespace kasseta
