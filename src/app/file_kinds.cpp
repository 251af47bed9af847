// The list of file kinds: every kind the program reads or writes, each defined in its own file.
// Extensions are searched in this order, and a folder's most common one is told in it.
#include "app/file_kind.h"

namespace kasseta {

extern const FileKind kWavKind;
extern const FileKind kCasKind;
extern const FileKind kBasKind;
extern const FileKind kKztKind;
extern const FileKind kBinKind;
extern const FileKind kHexKind;
extern const FileKind kRomKind;
extern const FileKind kSerialLineKind;
extern const FileKind kSoundDeviceKind;

namespace {

constexpr const FileKind* kKinds[] = {
    &kWavKind, &kCasKind, &kBasKind,        &kKztKind,         &kBinKind,
    &kHexKind, &kRomKind, &kSerialLineKind, &kSoundDeviceKind,
};

}  // namespace

std::span<const FileKind* const> FileKinds() {
    return kKinds;
}

}  // namespace kasseta
