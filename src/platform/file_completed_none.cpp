// The completion of an output file outside the web page: the file in its folder says it all.
#include "platform/file_completed.h"

namespace kasseta {

void TellFileCompleted(const std::string&) {}

}  // namespace kasseta
