// Fuzz target: file names made from tape names. The first byte picks the output kind and the
// checksum flag, up to 16 more are the tape name's codes. Whatever they are, the name made is a
// file name every platform takes as a plain file, and ends in the kind's extension.
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/file_kind.h"
#include "core/file_name.h"
#include "core/program_image.h"
#include "core/text.h"
#include "core/tvc_codes.h"

namespace {

void Require(bool property) {
    if (!property) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kasseta;
    if (size == 0) {
        return 0;
    }
    const auto kinds = FileKinds();
    const FileKind& kind = *kinds[(data[0] >> 1) % kinds.size()];
    const bool crcError = (data[0] & 1) != 0;
    std::u16string tapeName;
    for (std::size_t i = 1; i < size && i <= kMaxTapeNameLength && data[i] != 0; ++i) {
        tapeName += TvcToUnicode(data[i]);
    }
    const char* extension = kind.extension;
    const std::string name = FileNameOfTapeName(tapeName, extension, crcError);
    const std::string_view ending = extension == nullptr ? "" : extension;

    Require(!name.empty() && name.size() > ending.size());
    Require(EqualsIgnoringAsciiCase(std::string_view(name).substr(name.size() - ending.size()),
                                    ending));
    const std::string_view base = std::string_view(name).substr(0, name.size() - ending.size());
    Require(base.front() != '.' && base.back() != '.' && base.back() != ' ');
    Require(!IsWindowsDeviceName(name));
    Require(name.find_first_of(kCharactersNotInFileNames) == std::string::npos);
    // Valid UTF-8 without a control character shows as it is.
    Require(VisibleText(name) == name);
    return 0;
}
