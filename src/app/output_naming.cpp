// Output names from the command line, the input's name and tape names.
#include "app/output_naming.h"

#include "core/file_name.h"
#include "core/text.h"
#include "core/tvc_codes.h"

namespace kasseta {

std::string PatternFolder(const std::string& pattern) {
    return pattern.substr(0, pattern.size() - LastPathComponent(pattern).size());
}

std::string StemOf(const std::string& input) {
    return input.substr(0, LastFullStopOfName(input));
}

std::string BaseStemOf(const std::string& input) {
    return std::string(LastPathComponent(StemOf(input)));
}

std::string InputNamedOutput(const std::string& input, const FileKind& kind, bool intoFolder,
                             const std::string& folder) {
    return (intoFolder ? folder + BaseStemOf(input) : StemOf(input)) + kind.extension;
}

std::string ProgramFileName(const ProgramImage& image, const FileKind& kind,
                            const std::string& userName, const std::string& patternFolder,
                            const std::string& stem) {
    const char* extension = kind.extension;
    if (userName.empty()) {
        const std::u16string tapeName = TapeNameUnicode(image);
        return patternFolder + FileNameOfTapeName(tapeName.empty() ? Utf8ToUtf16(stem) : tapeName,
                                                  extension, image.crcError);
    }
    // A name the user gave is a path: its separators stay, and so does what it holds.
    std::string name = userName;
    if (image.crcError) {
        name += "!";
    }
    if (LastFullStopOfName(name) == std::string::npos && extension != nullptr) {
        name += extension;
    }
    return name;
}

}  // namespace kasseta
