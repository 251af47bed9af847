// Opening a recording with libsndfile and turning it, block by block, into 44100 Hz mono
// 16-bit samples: the channel mix, the resampler and the scaling.
#include "audio/audio_file_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/file_path.h"
#include "core/sample_rate.h"
#include "core/text.h"

namespace kasseta {

namespace {

// The highest tape tone is 2577 Hz; a telephone's 8000 Hz still holds it, with speed errors.
constexpr int kLowestSampleRate = 8000;
// Samples at 44100 Hz made per block. Hours-long recordings are never held whole.
constexpr std::size_t kOutputBlock = 1 << 14;
// The most interleaved samples one read from the file takes, whatever the channel count.
constexpr std::size_t kMaxFrameSamples = 1 << 16;

// "Error: <path>: <reason>."
Failure OpenFailure(const std::string& path, std::string_view reason) {
    // libsndfile's reasons end with a full stop of their own, or a line end.
    while (!reason.empty() &&
           (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' ')) {
        reason.remove_suffix(1);
    }
    return Failure{"Error: " + VisibleText(path) + ": " + std::string(reason) + ".\n"};
}

// The recording's length at 44100 Hz, or 0 when libsndfile does not know it or the figure is
// beyond belief (a header that claims more than any file holds).
std::uint64_t OutputLength(sf_count_t frames, int sampleRate) {
    if (frames <= 0 || frames == SF_COUNT_MAX) {
        return 0;
    }
    const long double length =
        static_cast<long double>(frames) * kSampleRate / static_cast<long double>(sampleRate);
    if (length >= static_cast<long double>(std::numeric_limits<std::int64_t>::max())) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::llround(length));
}

// The next frames of the file, mixed to mono as the WAV reader mixes stereo: the mean of the
// channels, or the first two channels as the pick asks.
void ReadBlock(AudioFileReader& reader) {
    reader.monoPosition = 0;
    reader.monoEnd = 0;
    const auto blockFrames = static_cast<sf_count_t>(reader.mono.size());
    const auto channels = static_cast<std::size_t>(reader.channels);
    float* target = channels == 1 ? reader.mono.data() : reader.frames.data();
    // A read error inside the recording counts as its end, as in the WAV reader.
    const sf_count_t got = sf_readf_float(reader.file.get(), target, blockFrames);
    if (got <= 0) {
        reader.inputEnded = true;
        return;
    }
    const auto count = static_cast<std::size_t>(got);
    if (channels > 1 && reader.pick != ChannelPick::Mix) {
        const float* frame = reader.frames.data();
        for (std::size_t i = 0; i < count; ++i, frame += channels) {
            switch (reader.pick) {
                case ChannelPick::Left:
                    reader.mono[i] = frame[0];
                    break;
                case ChannelPick::Right:
                    reader.mono[i] = frame[1];
                    break;
                default:
                    reader.mono[i] = (frame[0] - frame[1]) * 0.5F;
                    break;
            }
        }
    } else if (channels > 1) {
        const float scale = 1.0F / static_cast<float>(channels);
        const float* frame = reader.frames.data();
        for (std::size_t i = 0; i < count; ++i, frame += channels) {
            float sum = 0.0F;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += frame[c];
            }
            reader.mono[i] = sum * scale;
        }
    }
    reader.monoEnd = count;
}

// Full scale (1.0) is 32768; beyond the 16-bit range the sample is clipped, and so is NaN.
void ScaleTo16Bits(const float* in, std::size_t count, std::int32_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const float v = in[i] * 32768.0F;
        if (v >= 32767.0F) {
            out[i] = 32767;
        } else if (v > -32768.0F) {
            out[i] = static_cast<std::int32_t>(std::lrint(v));
        } else {
            out[i] = -32768;
        }
    }
}

}  // namespace

Done AudioFileReaderOpen(AudioFileReader& reader, const std::string& path) {
    AudioFileReaderClose(reader);
    reader = AudioFileReader{};
    SF_INFO info{};
#ifdef _WIN32
    reader.file.reset(sf_wchar_open(WideName(path).c_str(), SFM_READ, &info));
#else
    reader.file.reset(sf_open(path.c_str(), SFM_READ, &info));
#endif
    if (reader.file == nullptr) {
        return OpenFailure(path, sf_strerror(nullptr));
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        reader.file.reset();
        return OpenFailure(path, "The recording has no sample rate or no channels");
    }
    // Below twice the highest tape tone a recording cannot hold the signal; refusing it also
    // keeps a file of a few bytes at 1 Hz from becoming hours of resampled silence.
    if (info.samplerate < kLowestSampleRate) {
        std::string reason = "The sample rate (";
        reason += std::to_string(info.samplerate);
        reason += " Hz) is too low for the tape tones (";
        reason += std::to_string(kLowestSampleRate);
        reason += " Hz at least)";
        reader.file.reset();
        return OpenFailure(path, reason);
    }
    reader.channels = info.channels;
    reader.sampleRate = info.samplerate;
    if (static_cast<std::uint32_t>(info.samplerate) != kSampleRate) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        reader.resampler.reset(
            soxr_create(info.samplerate, kSampleRate, 1, &error, &io, &quality, &runtime));
        if (error != nullptr || reader.resampler == nullptr) {
            reader.resampler.reset();
            reader.file.reset();
            return OpenFailure(path, error != nullptr ? error : "The resampler can't start");
        }
    }
    // About one output block of input per read, bounded for extreme rates and channel counts.
    const auto channels = static_cast<std::size_t>(info.channels);
    const std::uint64_t byRate = static_cast<std::uint64_t>(kOutputBlock) *
                                 static_cast<std::uint32_t>(info.samplerate) / kSampleRate;
    const std::size_t blockFrames = std::max<std::size_t>(
        1,
        std::min<std::uint64_t>(byRate, kMaxFrameSamples / std::min(channels, kMaxFrameSamples)));
    reader.mono.resize(blockFrames);
    if (channels > 1) {
        reader.frames.resize(blockFrames * channels);
    }
    reader.resampled.resize(reader.resampler != nullptr ? kOutputBlock : 0);
    reader.samples.resize(std::max(blockFrames, reader.resampled.size()));
    reader.totalSamples = OutputLength(info.frames, info.samplerate);
    return {};
}

bool AudioFileReaderFill(AudioFileReader& reader) {
    reader.position = 0;
    reader.end = 0;
    while (reader.end == 0) {
        if (reader.drained || reader.file == nullptr) {
            return false;
        }
        if (!reader.inputEnded && reader.monoPosition == reader.monoEnd) {
            ReadBlock(reader);
        }
        const float* out = nullptr;
        std::size_t produced = 0;
        if (reader.resampler == nullptr) {
            if (reader.monoPosition == reader.monoEnd) {
                reader.drained = true;
                return false;
            }
            out = reader.mono.data() + reader.monoPosition;
            produced = reader.monoEnd - reader.monoPosition;
            reader.monoPosition = reader.monoEnd;
        } else {
            std::size_t used = 0;
            // With no input left, the resampler hands out what its filter still holds.
            const bool flushing = reader.inputEnded;
            const soxr_error_t error = soxr_process(
                reader.resampler.get(),
                flushing ? nullptr : reader.mono.data() + reader.monoPosition,
                flushing ? 0 : reader.monoEnd - reader.monoPosition, flushing ? nullptr : &used,
                reader.resampled.data(), reader.resampled.size(), &produced);
            if (error != nullptr || (flushing && produced == 0)) {
                reader.drained = true;
                return false;
            }
            reader.monoPosition += used;
            out = reader.resampled.data();
        }
        ScaleTo16Bits(out, produced, reader.samples.data());
        reader.end = produced;
    }
    return true;
}

bool AudioFileReaderSkipTo(AudioFileReader& reader, std::uint64_t position) {
    if (reader.file == nullptr || reader.resampler != nullptr || reader.endCounter != 0 ||
        position < reader.samplesRead ||
        position > static_cast<std::uint64_t>(std::numeric_limits<sf_count_t>::max()) ||
        sf_seek(reader.file.get(), static_cast<sf_count_t>(position), SEEK_SET) < 0) {
        return false;
    }
    reader.position = 0;
    reader.end = 0;
    reader.monoPosition = 0;
    reader.monoEnd = 0;
    reader.inputEnded = false;
    reader.drained = false;
    reader.samplesRead = position;
    return true;
}

void AudioFileReaderClose(AudioFileReader& reader) {
    reader.resampler.reset();
    reader.file.reset();
}

}  // namespace kasseta
