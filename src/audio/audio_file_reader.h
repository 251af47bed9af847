// Reading any recording libsndfile opens (WAV of every rate and depth, RF64, FLAC, AIFF, Ogg,
// MP3), mixed to mono, resampled to 44100 Hz with libsoxr and scaled to signed 16 bits. A build
// without the two libraries (KASSETA_HAVE_SNDFILE 0: the web page when their sources are missing)
// reads WAV files alone, and its opening explains why it refuses the file in the WAV reader's
// words.
#pragma once

#if KASSETA_HAVE_SNDFILE
#include <sndfile.h>
#include <soxr.h>
#endif

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "audio/wav_reader.h"
#include "core/failure.h"

namespace kasseta {

#if KASSETA_HAVE_SNDFILE
struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
struct SoxrDeleter {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
#endif

struct AudioFileReader {
#if KASSETA_HAVE_SNDFILE
    std::unique_ptr<SNDFILE, SndFileCloser> file;
    std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter> resampler;  // none at 44100 Hz
#endif
    int channels = 1;
    int sampleRate = 0;
    ChannelPick pick = ChannelPick::Mix;  // of the first two channels; set anew by every opening

    // In samples at 44100 Hz, as WavReader counts them: the samples handed out plus the first
    // of the padding, and the length of the whole recording (0 when libsndfile cannot tell).
    std::uint64_t samplesRead = 0;
    std::uint64_t totalSamples = 0;
    std::uint16_t endCounter = 0;  // 0 while the recording has samples, then counts the padding

    // Samples at 44100 Hz not yet handed out: samples[position, end).
    std::vector<std::int32_t> samples;
    std::size_t position = 0;
    std::size_t end = 0;

    // The frames of one read from the file, interleaved, and their mono mix: mono[monoPosition,
    // monoEnd) is not yet taken by the resampler.
    std::vector<float> frames;
    std::vector<float> mono;
    std::size_t monoPosition = 0;
    std::size_t monoEnd = 0;
    std::vector<float> resampled;
    bool inputEnded = false;  // the file is read to its end; the resampler is being drained
    bool drained = false;
};

// Opens the file with libsndfile and sets up the resampler. Fails with
// "Error: <path>: <reason>."
Done AudioFileReaderOpen(AudioFileReader& reader, const std::string& path);

// Reads, mixes and resamples the next block of samples. False when the recording has none left.
bool AudioFileReaderFill(AudioFileReader& reader);

void AudioFileReaderClose(AudioFileReader& reader);

// Moves an opened reader on to sample `position` (counted from the first), as if the samples
// before it had been read. Only a recording at 44100 Hz can: a resampler's output depends on
// what it was fed before. False when the reader cannot; it is then unchanged.
bool AudioFileReaderSkipTo(AudioFileReader& reader, std::uint64_t position);

// One sample in the signed 16-bit range; false once the recording and its padding of
// kWavPaddingSamples zeros are exhausted, as WavReaderGet does.
inline bool AudioFileReaderGet(AudioFileReader& reader, std::int32_t& sample) {
    if (reader.position == reader.end) {
        if (reader.endCounter == 0 && AudioFileReaderFill(reader)) {
            sample = reader.samples[reader.position++];
            ++reader.samplesRead;
            return true;
        }
        // The same padding as a WAV file gets, so that the decoder ends alike.
        if (reader.endCounter >= kWavPaddingSamples) {
            return false;
        }
        if (reader.endCounter++ == 0) {
            ++reader.samplesRead;
        }
        sample = 0;
        return true;
    }
    sample = reader.samples[reader.position++];
    ++reader.samplesRead;
    return true;
}

// Up to n samples, as n calls of AudioFileReaderGet give them; fewer only where those would
// end.
inline std::size_t AudioFileReaderRead(AudioFileReader& reader, std::int32_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t ready = std::min(n - done, reader.end - reader.position);
        if (ready > 0) {
            std::copy_n(reader.samples.begin() + static_cast<std::ptrdiff_t>(reader.position),
                        ready, out + done);
            reader.position += ready;
            reader.samplesRead += ready;
            done += ready;
        } else if (AudioFileReaderGet(reader, out[done])) {
            ++done;
        } else {
            break;
        }
    }
    return done;
}

}  // namespace kasseta
