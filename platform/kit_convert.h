// Text conversion that needs no window: CP932 bytes to UTF-8 for files the
// program writes for other programs (the history export's CSV).
#pragma once

#include <string>
#include <string_view>

// UTF-8 of CP932 bytes; each invalid or cut-off byte becomes U+FFFD.
// Safe to call from any thread (each call has its own converter).
std::string KitConvertCp932ToUtf8(std::string_view cp932);
