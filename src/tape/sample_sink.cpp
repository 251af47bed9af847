// The dispatch of the signal output to the WAV writer or the sound device.
#include "tape/sample_sink.h"

#include <utility>

namespace kasseta {

// `kind` decides which member, `wav` or `sound`, the calls go to. It is set once that member has
// opened and returns to None after a failed open, a close or a discard, so later samples are
// refused and a second close does nothing. Opening or starting an output also puts the tone's
// phase back to 0.
Done SampleSinkOpen(SampleSink& sink, SinkKind kind, const std::string& path, int bitsPerSample,
                    IfExists ifExists) {
    sink.phase = 0;
    switch (kind) {
        case SinkKind::WavFile: {
            Done opened = WavWriterOpen(sink.wav, path, bitsPerSample, ifExists);
            if (!opened) {
                sink.kind = SinkKind::None;
                return opened;
            }
            // Set before the rest is written, because SampleSinkPutRest goes by `kind` and would
            // lose every sample while it is None.
            sink.kind = kind;
            if (sink.wav.appended) {
                // One second of rest separates the old signal from the new one.
                SampleSinkPutRest(sink, kSampleRate);
            }
            return opened;
        }
        case SinkKind::SoundDevice: {
            Done opened = SoundOutputOpen(sink.sound, path);
            sink.kind = opened ? kind : SinkKind::None;
            return opened;
        }
        default:
            sink.kind = SinkKind::None;
            return Failure{};
    }
}

void SampleSinkStartWav(SampleSink& sink, OutputFile&& file, int bitsPerSample) {
    sink.phase = 0;
    WavWriterStart(sink.wav, std::move(file), bitsPerSample);
    sink.kind = SinkKind::WavFile;
}

void SampleSinkDiscard(SampleSink& sink) {
    if (sink.kind == SinkKind::WavFile) {
        WavWriterDiscard(sink.wav);
        sink.kind = SinkKind::None;
        return;
    }
    SampleSinkClose(sink);
}

Done SampleSinkClose(SampleSink& sink) {
    Done ok;
    switch (sink.kind) {
        case SinkKind::WavFile:
            ok = WavWriterClose(sink.wav);
            break;
        case SinkKind::SoundDevice:
            ok = SoundOutputClose(sink.sound);
            break;
        default:
            break;
    }
    // Reset even when the close failed, so the same output is not closed twice.
    sink.kind = SinkKind::None;
    return ok;
}

}  // namespace kasseta
