// Fuzz target: other audio formats through libsndfile (and the resampler), with the decode
// chain. The last byte picks the decoder options.
#include "decode_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string path = kasseta::fuzz::WriteTemp("in.audio", data, size - 1);
    kasseta::fuzz::DecodeRecording(path, kasseta::SourceKind::AudioFile, data[size - 1]);
    return 0;
}
