// Where the samples of a recording come from: a WAV file, any other recording file through
// libsndfile, the sound device, or the samples a sound input kept in its memory, each a row of
// functions behind one interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/audio_file_reader.h"
#include "audio/sound_input.h"
#include "audio/wav_reader.h"
#include "core/console.h"
#include "core/failure.h"

namespace kasseta {

// Which source to open. WavFile is any recording file: the WAV reader when it takes the file,
// libsndfile otherwise; AudioFile is libsndfile alone. Remembered is what the sound input that
// `SampleSource::recorded` points to keeps in its memory, for a recovery that reads behind the
// signal input loop.
enum class SourceKind : std::uint8_t { None, WavFile, AudioFile, SoundDevice, Remembered };

struct SampleSource;

// One kind of sample source, as the signal input loop and the recovery see it.
struct SampleSourceRow {
    // Opens the source named `path` (a file, or a sound device: empty for the default, whose
    // meter is drawn on the console); the failure holds the reader's explanation. Leaves
    // `source.row` at the row that took it.
    Warned (*open)(SampleSource& source, const std::string& path, const Console& console);
    // Up to n samples, fewer only at the end of the source; 0 when it has none left. `keepFrom`
    // is the first sample a recovery may still ask for: a source that keeps its recent samples
    // in memory may drop those before it.
    std::size_t (*read)(SampleSource& source, std::int32_t* out, std::size_t n,
                        std::uint64_t keepFrom);
    // Moves on to sample `position` (counted from the first) as if the samples before it had
    // been read. False when the source cannot; it is then unchanged.
    bool (*skipTo)(SampleSource& source, std::uint64_t position);
    // The samples read so far and the length of the whole recording, for the progress line
    // (0 where there is none).
    std::uint64_t (*samplesRead)(const SampleSource& source);
    std::uint64_t (*totalSamples)(const SampleSource& source);
    int (*channels)(const SampleSource& source);
    // How the sample of a stereo frame is made, from now on.
    ChannelPick (*channelPick)(const SampleSource& source);
    void (*pickChannels)(SampleSource& source, ChannelPick pick);
    // The sound input that records the source as it plays and keeps its recent samples, for the
    // level meter and the recovery; null for a file, which is read again instead.
    SoundInput& (*live)(SampleSource& source);
    void (*close)(SampleSource& source);
    // The most samples the signal input loop asks for at once.
    std::size_t longestRead;
    // The total is an estimate (the length after resampling): the progress stops at 100 %.
    bool estimatedTotal;
};

// The readers of every row; their settings carry over from one opening to the next. `row` is
// that of the source opened last, null before the first and after a close.
struct SampleSource {
    const SampleSourceRow* row = nullptr;
    WavReader wav;
    AudioFileReader audio;
    SoundInput sound;
    // The Remembered row: the sound input whose memory it reads (set before it is opened), the
    // next sample, and a reader from there on. It opens at the first sample the memory holds.
    SoundInput* recorded = nullptr;
    std::uint64_t rememberedAt = 0;
    std::optional<RememberedSamples> remembered;
};

// The row that opens a source of the kind; null for None.
const SampleSourceRow* SourceRowOf(SourceKind kind);

// Closes whatever source is open, then opens the source of the kind. Fails for None, without a
// message.
Warned SampleSourceOpen(SampleSource& source, SourceKind kind, const std::string& path,
                        const Console& console);

void SampleSourceClose(SampleSource& source);

// The sound input recording the open source as it plays; null for a file or none.
inline SoundInput* LiveInput(SampleSource& source) {
    return source.row != nullptr && source.row->live != nullptr ? &source.row->live(source)
                                                                : nullptr;
}

}  // namespace kasseta
