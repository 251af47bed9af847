// The dispatch of the signal output to the WAV writer or the sound device.
#include "tape/sample_sink.h"

namespace kasseta {

bool SampleSinkOpen(SampleSink& sink, FileKind kind, const std::string& path,
                    const Settings& settings, const Console& console) {
    sink.phase = 0;
    switch (kind) {
        case FileKind::Wav:
            if (!WavWriterOpen(sink.wav, path, settings.singleBitWav ? 1 : 8, console)) {
                sink.kind = FileKind::None;
                return false;
            }
            sink.kind = kind;
            if (sink.wav.appended) {
                // One second of rest separates the old signal from the new one.
                for (std::uint32_t i = 0; i < kWavSampleRate; ++i) {
                    SampleSinkPut(sink, 0x80);
                }
            }
            return true;
        default:
            // The sound device's column is not built in yet.
            sink.kind = FileKind::None;
            return false;
    }
}

bool SampleSinkClose(SampleSink& sink) {
    bool ok = true;
    switch (sink.kind) {
        case FileKind::Wav:
            ok = WavWriterClose(sink.wav);
            break;
        default:
            break;
    }
    sink.kind = FileKind::None;
    return ok;
}

}  // namespace kasseta
