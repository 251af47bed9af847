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
                SampleSinkPutRest(sink, kWavSampleRate);
            }
            return true;
        case FileKind::Wave:
            sink.kind = SoundOutputOpen(sink.sound, console) ? kind : FileKind::None;
            return sink.kind == kind;
        default:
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
        case FileKind::Wave:
            ok = SoundOutputClose(sink.sound);
            break;
        default:
            break;
    }
    sink.kind = FileKind::None;
    return ok;
}

}  // namespace kasseta
