// Where the tape signal goes: a WAV file or the sound device, chosen by the output kind.
#pragma once

#include <cstdint>
#include <string>

#include "core/console.h"
#include "app/file_kind.h"
#include "app/settings.h"
#include "tape/sound_output.h"
#include "tape/wav_writer.h"

namespace kasseta {

// The open signal output and the phase of the tone running into it, so that several
// programs follow one another in one continuous signal.
struct SampleSink {
    FileKind kind = FileKind::None;  // Wav or Wave while open
    WavWriter wav;                   // the Wav column
    SoundOutput sound;               // the Wave column
    std::uint32_t phase = 0;  // the tone's phase accumulator; its top 8 bits index SineTable
};

// Opens the output: for Wav the WAV writer on `path` with 1-bit samples under -1, else 8-bit,
// appending (after one second of rest level) when the file exists; for Wave the sound device,
// which reports why it cannot be opened. False for any other kind.
bool SampleSinkOpen(SampleSink& sink, FileKind kind, const std::string& path,
                    const Settings& settings, const Console& console);

// One sample. The WAV file never refuses one; the sound device refuses them once Escape or
// Ctrl-C stopped it; other kinds refuse every sample.
inline bool SampleSinkPut(SampleSink& sink, std::uint8_t sample) {
    switch (sink.kind) {
        case FileKind::Wav:
            WavWriterPut(sink.wav, sample);
            return true;
        case FileKind::Wave:
            return SoundOutputPut(sink.sound, sample);
        default:
            return false;
    }
}

// `count` samples of rest level (0x80); a refused sample is simply lost.
inline void SampleSinkPutRest(SampleSink& sink, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        SampleSinkPut(sink, 0x80);
    }
}

// Completes and closes the output. True when everything reached its destination.
bool SampleSinkClose(SampleSink& sink);

}  // namespace kasseta
