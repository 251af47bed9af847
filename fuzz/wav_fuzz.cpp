// Fuzz target: the WAV reader with the whole decode chain (filter, level control, tape decoder,
// recovery). The last byte picks the decoder options.
#include "decode_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string path = kasseta::fuzz::WriteTemp("in.wav", data, size - 1);
    kasseta::fuzz::DecodeRecording(path, kasseta::SourceKind::WavFile, data[size - 1]);
    return 0;
}
