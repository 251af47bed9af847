// Output file errors, folded when they repeat.
#include "app/output_errors.h"

#include <cerrno>
#include <cstring>

#include "core/text.h"
#include "platform/stop_signals.h"

namespace kasseta {

void OutputErrors::Say(const char* failed, const std::string& name, int error) {
    // Cut short by Ctrl-C or SIGTERM: the run ends as stopped, which is no error of the file.
    if (error == EINTR && StopRequested()) {
        return;
    }
    std::string key = failed;
    key += ':';
    key += std::to_string(error);
    if (key == last_) {
        ++repeated_;
        return;
    }
    SayRepeated();
    last_ = key;
    const std::string reason = error != 0 ? std::string(" ") + std::strerror(error) + "." : "";
    PrintError(console_, "Error: Output file can't be %s: %s.%s\n", failed,
               VisibleText(name).c_str(), reason.c_str());
}

void OutputErrors::Say(const char* failed, const std::string& name, const Failure& failure) {
    if (!failure.what.empty()) {
        PrintError(console_, "%s", failure.what.c_str());
        return;
    }
    Say(failed, name, failure.error);
}

bool OutputErrors::Written(const Done& done, const std::string& name) {
    if (!done) {
        Say("written", name, done.Fault());
    }
    return static_cast<bool>(done);
}

void OutputErrors::SayRepeated() {
    if (repeated_ > 0) {
        PrintError(console_, "Error: The same for %d more output file%s.\n", repeated_,
                   repeated_ == 1 ? "" : "s");
    }
    repeated_ = 0;
}

}  // namespace kasseta
