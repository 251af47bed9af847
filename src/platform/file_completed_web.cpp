// The completion of an output file in the web build: the page's worker is told its name at
// once, while the run goes on, and posts the file to the page, so that a run the page stops
// (by ending the worker) still leaves every file it completed. A file being written is never
// told.
#include <emscripten.h>

#include "platform/file_completed.h"

// Calls the module's onFileCompleted(path) if the worker gave one.
EM_JS(void, kasseta_file_completed, (const char* path), {
    if (Module.onFileCompleted) {
        Module.onFileCompleted(UTF8ToString(path));
    }
});

namespace kasseta {

void TellFileCompleted(const std::string& path) {
    kasseta_file_completed(path.c_str());
}

}  // namespace kasseta
