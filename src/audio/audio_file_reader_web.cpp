// The recording reader of a build without libsndfile and libsoxr (the web page when their
// sources are missing): it opens nothing. The WAV reader has already refused the file; asked
// again, it says why.
#include "audio/audio_file_reader.h"

namespace kasseta {

Done AudioFileReaderOpen(AudioFileReader& reader, const std::string& path) {
    reader = AudioFileReader{};
    WavReader wav;
    const Warned opened = WavReaderOpen(wav, path);
    WavReaderClose(wav);
    // Not refused this time (the file changed in between): still not read here.
    return opened ? Failure{"Error: Invalid file format.\n"} : opened.done;
}

bool AudioFileReaderFill(AudioFileReader&) {
    return false;
}

void AudioFileReaderClose(AudioFileReader&) {}

bool AudioFileReaderSkipTo(AudioFileReader&, std::uint64_t) {
    return false;
}

}  // namespace kasseta
