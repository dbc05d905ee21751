// File helpers of the tests and benchmarks.
#include "tests/support/files.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode and a streambuf iterator copy every byte as stored, newlines included.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool CScratchDir::Enter(const char* prefix, const std::vector<const char*>& subfolders) {
    // A folder still entered is first removed and its directory restored, so Saved is the
    // directory from outside any scratch folder.
    Leave();
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern becomes the new folder's name.
    if (mkdtemp(pattern.data()) == nullptr) return false;
    Dir = pattern;
    Saved = std::filesystem::current_path();
    std::filesystem::current_path(Dir);
    for (const char* sub : subfolders) std::filesystem::create_directories(sub);
    return true;
}

void CScratchDir::Leave() {
    if (Dir.empty()) return;
    std::error_code ignored;
    // Errors are collected, not thrown, so this can run from the destructor; the directory is
    // restored first so the process is not inside the folder it removes.
    std::filesystem::current_path(Saved, ignored);
    // A test may have taken the owner's rights to a folder away.
    namespace fs = std::filesystem;
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(Dir, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(Dir, ignored);
    // Cleared so a later Leave or the destructor does nothing.
    Dir.clear();
}
