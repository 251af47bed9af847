// Errors about output files, each said once: the same error for file after file, as in a list
// run into a full disk, is counted and said once with the count.
#pragma once

#include <string>

#include "core/console.h"
#include "core/failure.h"

namespace kasseta {

class OutputErrors {
public:
    explicit OutputErrors(const Console& console) : console_(console) {}

    // "Error: Output file can't be <failed>: <name>." and the system's reason `error` when
    // there is one (not 0).
    void Say(const char* failed, const std::string& name, int error);
    // A failure that words itself is said as it is; one without words as above, by its error
    // number.
    void Say(const char* failed, const std::string& name, const Failure& failure);
    // Says a failed write of `name`; true when `done` is done.
    bool Written(const Done& done, const std::string& name);
    // "Error: The same for N more output files." when errors were counted since the last one
    // said.
    void SayRepeated();

private:
    const Console& console_;
    std::string last_;  // what failed and why, of the last error said
    int repeated_ = 0;  // how often it came again since
};

}  // namespace kasseta
