// The program's language: its own texts in Japanese (as written in the code)
// or looked up in a gettext message catalog (po/<code>.po compiled to
// <locale dir>/<code>/LC_MESSAGES/mizarel.mo). A text's Japanese wording is
// its key, so a text without an entry stays Japanese.
//
// Sections: choosing the language · looking texts up · catalogs
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

// ---- Choosing the language -----------------------------------------------------------

// The language code the desktop asks for, as gettext reads it: the first of
// LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG that is set, cut at
// '_', '.' or '@' ("ja_JP.UTF-8" -> "ja"); "en" for "C", "POSIX" or none.
std::string LangFromEnvironment();

// Chooses the language from the [ui] language setting: "" (no key) or "ja"
// keep the Japanese texts; "auto" follows the environment; any other code
// loads that catalog from localeDir, falling back to "en" when it has none.
// Returns the code in effect ("ja" when no catalog could be read). Call it
// before anything is drawn; it may be called again (tests switch languages).
std::string LangSelect(std::string_view setting, const char* localeDir);

// The catalogs' directory of this installation: $MIZAREL_LOCALEDIR when set,
// else <bin>/../share/locale when it exists, else <bin>/locale (the build tree).
std::string LangDefaultLocaleDir();

// ---- Looking texts up ------------------------------------------------------------------

// The text to show for a CP932 literal of the program: the literal itself in
// Japanese or when the catalog has no entry, else the entry (in CP932). The
// answer is remembered by the literal's address, so only pass string literals
// (or other text that lives and stays the same for the whole run). Safe from
// any thread; the pointer stays valid for the whole run.
const char* Tr(const char* cp932Literal) __attribute__((format_arg(1)));

// The same for a UTF-8 literal (the kit's own GTK texts); the answer is UTF-8.
const char* TrUtf8(const char* utf8Literal) __attribute__((format_arg(1)));

// Marks a literal for the catalog where it is kept in a table and shown
// through Tr later (gettext's gettext_noop).
#define N_(text) text

// True while a catalog is in effect (any language but Japanese).
bool LangTranslating();

// ---- Catalogs ------------------------------------------------------------------------------

// Reads a compiled catalog (.mo, either byte order) into msgid -> msgstr
// (UTF-8). Entries with an empty msgid (the header) or an empty msgstr are
// skipped. False, with *entries empty, when the bytes are not a catalog.
bool LangParseCatalog(std::string_view bytes, std::unordered_map<std::string, std::string>* entries);
