// Text conversion that needs no window: CP932 bytes to UTF-8 for files the
// program writes for other programs (the history export's CSV, the excursion
// log), and the CSV field both write.
#pragma once

#include <string>
#include <string_view>

// UTF-8 of CP932 bytes; each invalid or cut-off byte becomes U+FFFD.
// Safe to call from any thread (each call has its own converter).
std::string KitConvertCp932ToUtf8(std::string_view cp932);

// One CSV text field of UTF-8 text: quoted when it holds a comma, a quote or a
// line break, and kept from being read as a formula by a spreadsheet (a
// leading = + - @ tab or carriage return is preceded by an apostrophe).
std::string KitCsvText(const std::string& utf8);
