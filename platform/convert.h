// Text conversion that needs no window: CP932 bytes to UTF-8 for files and
// messages the program hands to other programs (the excursion log, desktop
// notifications).
#pragma once

#include <string>

// UTF-8 of CP932 bytes; each invalid or cut-off byte becomes U+FFFD. Safe to
// call from any thread: each call has its own converter.
std::string KitCp932ToUtf8(const std::string& cp932);
