// What a recovery knows of the recording a program came from.
#include "recovery/recovery.h"

namespace kasseta {

// Leaves work and console null, so until a caller sets them no work is counted and ShowPass draws
// nothing.
RecoverySource RecoverySourceOf(SignalInput& input, const std::string& path) {
    RecoverySource source;
    source.path = path;
    source.gain = input.gain;
    source.processing = ProcessingText(input);
    // Without a row the pick stays Mix, stereo false and sound null, which OpenRecording takes for
    // a file.
    if (const SampleSourceRow* row = input.source.row; row != nullptr) {
        source.pick = row->channelPick(input.source);
        source.stereo = row->channels(input.source) >= 2;
        source.sound = LiveInput(input.source);
    }
    return source;
}

void PickChannels(SampleSource& source, ChannelPick pick) {
    if (source.row != nullptr) {
        source.row->pickChannels(source, pick);
    }
}

}  // namespace kasseta
