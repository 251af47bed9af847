// The recording reader of a build without libsndfile and libsoxr (the web page when their
// sources are missing): it opens nothing. The WAV reader has already refused the file quietly;
// asked again aloud, it says why.
#include "audio/audio_file_reader.h"

namespace kasseta {

bool AudioFileReaderOpen(AudioFileReader& reader, const std::string& path, const Console& console) {
    reader = AudioFileReader{};
    WavReader wav;
    if (WavReaderOpen(wav, path, console)) {
        // Not refused this time (the file changed in between): still not read here.
        PrintError(console, "Error: Invalid file format.\n");
    }
    WavReaderClose(wav);
    return false;
}

bool AudioFileReaderFill(AudioFileReader&) {
    return false;
}

void AudioFileReaderClose(AudioFileReader&) {}

bool AudioFileReaderSkipTo(AudioFileReader&, std::uint64_t) {
    return false;
}

}  // namespace kasseta
