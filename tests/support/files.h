// File helpers of the tests and benchmarks: whole files as bytes, and a
// scratch working directory that is made, entered and removed again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Replaces the file with exactly these bytes.
void WriteFile(const std::string& path, const std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A fresh folder under /tmp made the current directory, with the given
// subfolders; the previous directory comes back and the folder is removed
// (owner rights given back to its folders first) when Leave() runs or the
// record goes.
struct CScratchDir {
    std::filesystem::path Dir;    // empty until Enter() succeeded
    std::filesystem::path Saved;  // the current directory before
    // Makes and enters the folder; false when it cannot be made.
    bool Enter(const char* prefix, const std::vector<const char*>& subfolders = {});
    void Leave();
    ~CScratchDir() { Leave(); }
};
