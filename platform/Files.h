// File-system services: folder listing and creation.
#pragma once
#include <string>
#include <vector>

namespace platform {

// Names (not paths) of the regular files in `dir` whose names end with `suffix` (case-insensitive),
// sorted by name. Empty when the folder cannot be read.
std::vector<std::string> ListFiles(const std::string& dir, const char* suffix);
// Creates the folder when missing; true when it exists afterwards.
bool MakeDir(const std::string& dir);
// The folder of the running program (from /proc/self/exe), without a final '/'.
std::string ProgramDir();

}  // namespace platform
