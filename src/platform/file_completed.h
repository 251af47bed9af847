// The news that an output file is complete under its name, for a host that takes each file as
// it is saved: the web page keeps what a stopped run saved before its stop.
#pragma once

#include <string>

namespace kasseta {

// Called once the file `path` is whole under its name (a replacement in its place, a container
// closed after its additions). Only the web build passes it on; elsewhere the file is news to
// no one but the folder.
void TellFileCompleted(const std::string& path);

}  // namespace kasseta
