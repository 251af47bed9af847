// Where the tape signal goes: a WAV file or the sound device.
#pragma once

#include <cstdint>
#include <string>

#include "audio/sound_output.h"
#include "audio/wav_writer.h"
#include "core/failure.h"

namespace kasseta {

enum class SinkKind : std::uint8_t { None, WavFile, SoundDevice };

// The open signal output and the phase of the tone running into it, so that several
// programs follow one another in one continuous signal.
struct SampleSink {
    SinkKind kind = SinkKind::None;  // None while closed
    WavWriter wav;
    SoundOutput sound;
    std::uint32_t phase = 0;  // the tone's phase accumulator; its top 8 bits index SineTable
};

// Opens the output: a WAV file at `path` with samples of `bitsPerSample` (1 or 8), appending
// (after one second of rest level) when the file exists, unless `ifExists` replaces it; or the
// sound device named `path` (empty: the default). Prints nothing: a WAV file fails with the
// refusal's messages or the system's error number, the sound device with its message.
Done SampleSinkOpen(SampleSink& sink, SinkKind kind, const std::string& path, int bitsPerSample,
                    IfExists ifExists = IfExists::Append);

// A WAV file just created (new, or the replacement of an older one) for the signal.
void SampleSinkStartWav(SampleSink& sink, OutputFile&& file, int bitsPerSample);

// One sample. The WAV file never refuses one; the sound device refuses them once Escape or
// Ctrl-C stopped it; a closed sink refuses every sample.
inline bool SampleSinkPut(SampleSink& sink, std::uint8_t sample) {
    switch (sink.kind) {
        case SinkKind::WavFile:
            WavWriterPut(sink.wav, sample);
            return true;
        case SinkKind::SoundDevice:
            return SoundOutputPut(sink.sound, sample);
        case SinkKind::None:
            break;
    }
    return false;
}

// `count` samples of rest level (0x80); a refused sample is simply lost.
inline void SampleSinkPutRest(SampleSink& sink, std::uint32_t count) {
    if (sink.kind == SinkKind::WavFile) {
        WavWriterPutRun(sink.wav, count, [] { return std::uint8_t{0x80}; });
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        SampleSinkPut(sink, 0x80);
    }
}

// Completes and closes the output. Done when everything reached its destination; a WAV file
// fails with the system's error number, the sound device with its message.
Done SampleSinkClose(SampleSink& sink);

// Ends a WAV output without completing it (see WavWriterDiscard); a sound device is closed.
void SampleSinkDiscard(SampleSink& sink);

}  // namespace kasseta
