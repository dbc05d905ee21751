// The configuration files: system/config.ini holds the settings of the
// settings dialog under the section "dialog" and the region watch's under
// "watch", system/window_size.txt the window-size choice. Both are relative
// to the start-up directory.
//
// The settings file is read and written by a small private-profile layer of our
// own: "[section]" headers, key=value lines, names matched without regard to
// ASCII case, every line we do not change kept byte for byte.
//
// Sections: files · numbers · profile lines · settings · window size · trend span ·
// watch · chart
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "psychro/psychro.h"
#include "trend/trend.h"
#include "watch/watch.h"
#include "platform/lang.h"

static const char kConfigPath[] = "./system/config.ini";
static const char kConfigSection[] = "dialog";
static const char kWindowSizePath[] = "system/window_size.txt";

// ---- Files ---------------------------------------------------------------------------

// Reads a whole file as bytes. False when it cannot be opened.
static bool ReadWholeFile(const char* path, std::string* text) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    text->clear();
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
    std::fclose(file);
    return true;
}

// Replaces a file by writing a temporary file beside it and renaming it over
// the old one, so a reader never sees a half-written file. False when any
// step fails; the old file is then left as it was.
static bool ReplaceFile(const char* path, const std::string& text) {
    const std::string temp = std::string(path) + ".tmp";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // On disk before the rename, so a power cut cannot leave an empty file.
    ok = ok && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    ok = (std::fclose(file) == 0) && ok;
    if (ok) ok = std::rename(temp.c_str(), path) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

// ---- Numbers -------------------------------------------------------------------------

static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal integer at the start of text (after blanks, with an optional
// sign), as "%d" scanning reads it; 0 when the text does not start with a
// number. Values beyond the int range saturate instead of overflowing.
static int LeadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL) value = 2147483648LL;  // saturate: one beyond INT_MAX for INT_MIN
    }
    if (negative) value = -value;
    if (value > 2147483647LL) value = 2147483647LL;
    return static_cast<int>(value);
}

static int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// ---- Profile lines ---------------------------------------------------------------------
// A profile file is held as its lines, each with its own line break ("\n",
// "\r\n", or none on a last line without one), so that writing it back
// reproduces every untouched line exactly.

static std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = (end == std::string::npos) ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

static std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

static bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// True when the line is a "[name]" header; its name, trimmed, in *name.
static bool SectionOfLine(std::string_view line, std::string_view* name) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') return false;
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos || close == 0) return false;
    *name = Trim(line.substr(1, close - 1));
    return true;
}

// True when the line is a key=value line; the trimmed key and value, the value
// without one pair of enclosing quotes. Lines starting with ';' are comments.
static bool KeyOfLine(std::string_view line, std::string_view* key, std::string_view* value) {
    line = Trim(line);
    if (line.empty() || line.front() == ';') return false;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    *key = Trim(line.substr(0, equals));
    std::string_view v = Trim(line.substr(equals + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    *value = v;
    return true;
}

// Index of the first "[section]" header, or -1.
static int FindSection(const std::vector<std::string>& lines, std::string_view section) {
    std::string_view name;
    for (size_t i = 0; i < lines.size(); ++i)
        if (SectionOfLine(lines[i], &name) && SameName(name, section)) return static_cast<int>(i);
    return -1;
}

// Reads a key's integer from the section, as the private-profile reader does:
// the default when the section, the key or its value is missing; the leading
// decimal number otherwise (0 when the value is not a number).
static int ProfileInt(const std::vector<std::string>& lines, std::string_view section, std::string_view key,
                      int defaultValue) {
    const int header = FindSection(lines, section);
    if (header < 0) return defaultValue;
    std::string_view name, k, v;
    for (size_t i = header + 1; i < lines.size(); ++i) {
        if (SectionOfLine(lines[i], &name)) break;
        if (KeyOfLine(lines[i], &k, &v) && SameName(k, key)) return v.empty() ? defaultValue : LeadingInt(v);
    }
    return defaultValue;
}

// The trimmed text of a key in the section (possibly empty); false when the
// section or the key is missing.
static bool ProfileText(const std::vector<std::string>& lines, std::string_view section, std::string_view key,
                        std::string* value) {
    const int header = FindSection(lines, section);
    if (header < 0) return false;
    std::string_view name, k, v;
    for (size_t i = header + 1; i < lines.size(); ++i) {
        if (SectionOfLine(lines[i], &name)) break;
        if (KeyOfLine(lines[i], &k, &v) && SameName(k, key)) {
            *value = std::string(v);
            return true;
        }
    }
    return false;
}

// The line break a line ends with: "\r\n", "\n", or "" on an unterminated last line.
static std::string BreakOfLine(const std::string& line) {
    if (line.empty() || line.back() != '\n') return "";
    return (line.size() >= 2 && line[line.size() - 2] == '\r') ? "\r\n" : "\n";
}

// The line break this file uses: that of its first terminated line, else "\n".
static std::string LineBreakOf(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (!BreakOfLine(line).empty()) return BreakOfLine(line);
    return "\n";
}

// Sets key=value in the section, as the private-profile writer does: an
// existing key's line is replaced in place (keeping its line break), a missing
// key is added after the section's last non-blank line, a missing section is
// added at the end. Every other line stays as it was.
static void SetProfileValue(std::vector<std::string>* lines, std::string_view section, std::string_view key,
                            std::string_view value) {
    const std::string lineBreak = LineBreakOf(*lines);
    const std::string text = std::string(key) + "=" + std::string(value);
    const int header = FindSection(*lines, section);
    size_t insertAt = lines->size();
    if (header >= 0) {
        insertAt = header + 1;
        std::string_view name, k, v;
        for (size_t i = header + 1; i < lines->size(); ++i) {
            const std::string& line = (*lines)[i];
            if (SectionOfLine(line, &name)) break;
            if (KeyOfLine(line, &k, &v) && SameName(k, key)) {
                (*lines)[i] = text + BreakOfLine(line);
                return;
            }
            if (!Trim(line).empty()) insertAt = i + 1;
        }
    }
    // The line before the insertion point may be a last line without a break.
    if (insertAt > 0 && (*lines)[insertAt - 1].back() != '\n') (*lines)[insertAt - 1] += lineBreak;
    if (header < 0) lines->insert(lines->begin() + insertAt++, "[" + std::string(section) + "]" + lineBreak);
    lines->insert(lines->begin() + insertAt, text + lineBreak);
}

// ---- Settings ----------------------------------------------------------------------------

// How a key's file value maps to its CMain member.
enum CSettingKind {
    SETTING_RANGE,     // clamped into Min..Max on load, written as it stands
    SETTING_ANY,       // taken and written as it stands
    SETTING_FLAG,      // non-zero -> 1 on load; written as 1 or 0
    SETTING_INVERTED,  // 0 -> member 1, else 0; written the same way back
};

struct CSettingKey {
    const char* Key;
    int CMain::*Member;
    int Default;  // when the key is missing
    CSettingKind Kind;
    int Min, Max;  // SETTING_RANGE only
};

// In the order the keys are read and written. "all_paint" stores "draw all
// snapshots", the inverse of Animation ("show one snapshot at a time").
static const CSettingKey kSettingKeys[] = {
    {"formula", &CMain::Formula, 0, SETTING_RANGE, 0, 3},
    {"plot_size", &CMain::PlotSize, 2, SETTING_RANGE, 1, 10},
    {"region_width", &CMain::RegionWidth, 2, SETTING_RANGE, 1, 4},
    {"region_type", &CMain::RegionType, 1, SETTING_ANY, 0, 0},
    {"file_type", &CMain::FileType, 2, SETTING_RANGE, 0, 2},
    {"auto_interval", &CMain::AutoInterval, 0, SETTING_RANGE, 0, 8},
    {"lock_pattern", &CMain::LockPattern, 0, SETTING_RANGE, 0, 5},
    {"auto_load", &CMain::AutoLoad, 1, SETTING_FLAG, 0, 1},
    {"all_paint", &CMain::Animation, 0, SETTING_INVERTED, 0, 1},
    {"auto_paint", &CMain::AutoPaint, 1, SETTING_FLAG, 0, 1},
};

// The value text of one key of system/config.ini; false when missing or empty.
bool LoadConfigText(const char* section, const char* key, std::string* value) {
    std::string text;
    std::vector<std::string> lines;
    if (ReadWholeFile(kConfigPath, &text)) lines = SplitLines(text);
    return ProfileText(lines, section, key, value) && !value->empty();
}

int LoadConfigInt(const char* section, const char* key, int defaultValue) {
    std::string text;
    std::vector<std::string> lines;
    if (ReadWholeFile(kConfigPath, &text)) lines = SplitLines(text);
    return ProfileInt(lines, section, key, defaultValue);
}

// The chosen region set by name ([dialog] region_set, CP932): read at start,
// set by the dialog's choice, written at exit beside region_type once a set
// was chosen by name this run (empty: the key is neither read nor written).
static std::string ChosenSetName;
static bool ChosenSetNameRead = false;  // the file had the key at start

const char* ConfiguredRegionSet() { return ChosenSetName.c_str(); }

void NoteRegionSetChoice(const char* name) { ChosenSetName = name != nullptr ? name : ""; }

// Reads the ten settings with their defaults and ranges, and the chosen set's name.
void LoadSettings(CMain* main) {
    // The language of the program's texts ([ui] language; Japanese without the key).
    std::string language;
    LoadConfigText("ui", "language", &language);
    LangSelect(language, LangDefaultLocaleDir().c_str());
    std::string text;
    std::vector<std::string> lines;
    if (ReadWholeFile(kConfigPath, &text)) lines = SplitLines(text);
    ChosenSetName.clear();
    ChosenSetNameRead = ProfileText(lines, kConfigSection, "region_set", &ChosenSetName);
    for (const CSettingKey& s : kSettingKeys) {
        const int v = ProfileInt(lines, kConfigSection, s.Key, s.Default);
        int& member = main->*s.Member;
        switch (s.Kind) {
            case SETTING_RANGE:
                member = Clamp(v, s.Min, s.Max);
                break;
            case SETTING_ANY:
                member = v;
                break;
            case SETTING_FLAG:
                member = v != 0 ? 1 : 0;
                break;
            case SETTING_INVERTED:
                member = v == 0 ? 1 : 0;
                break;
        }
    }
}

// Writes the ten settings under section "dialog", keeping the rest of the
// file. Nothing is saved when the file cannot be replaced (no system folder).
void SaveSettings(CMain* main) {
    std::string text;
    std::vector<std::string> lines;
    if (ReadWholeFile(kConfigPath, &text)) lines = SplitLines(text);
    for (const CSettingKey& s : kSettingKeys) {
        int v = main->*s.Member;
        if (s.Kind == SETTING_FLAG) v = v != 0 ? 1 : 0;
        if (s.Kind == SETTING_INVERTED) v = v == 0 ? 1 : 0;
        char value[16];
        std::snprintf(value, sizeof value, "%d", v);
        SetProfileValue(&lines, kConfigSection, s.Key, value);
    }
    // The set's name goes beside its position once there is one: a file that
    // never named a set, with nothing chosen ("無し"), stays as it was.
    if (!ChosenSetName.empty() && (ChosenSetNameRead || ChosenSetName != "無し"))
        SetProfileValue(&lines, kConfigSection, "region_set", ChosenSetName);
    std::string out;
    for (const std::string& line : lines) out += line;
    ReplaceFile(kConfigPath, out);
}

// ---- Window size ---------------------------------------------------------------------------

// Reads the window-size choice (0 when the file is missing, empty or does not
// start with a number), brings it into 0..1 and rewrites the file with it, so
// the file always holds "0" or "1" and a line break afterwards.
int PeekWindowSize() {
    std::string text;
    return ReadWholeFile(kWindowSizePath, &text) ? Clamp(LeadingInt(text), 0, 1) : 0;
}

int LoadWindowSize() {
    const int value = PeekWindowSize();
    ReplaceFile(kWindowSizePath, std::to_string(value) + "\n");
    return value;
}

// ---- Trend span ------------------------------------------------------------------------------

// Hours the trend panel spans: [trend] trend_hours, the default when it is
// missing or not a positive number, at most TREND_MAX_HOURS. Only read.
int LoadTrendHours() {
    const int hours = LoadConfigInt("trend", "trend_hours", TREND_DEFAULT_HOURS);
    return hours <= 0 ? TREND_DEFAULT_HOURS : Clamp(hours, TREND_MIN_HOURS, TREND_MAX_HOURS);
}

// ---- Watch ----------------------------------------------------------------------------------

// Reads the four keys of section "watch"; a missing key keeps its default and
// every value is brought into its range. Only the user writes this section.
void LoadWatchSettings(CWatchSettings* settings) {
    const CWatchSettings defaults;
    CWatchSettings read;
    read.StaleMinutes = LoadConfigInt("watch", "stale_minutes", defaults.StaleMinutes);
    read.LeaveAfter = LoadConfigInt("watch", "leave_after", defaults.LeaveAfter);
    read.ReturnAfter = LoadConfigInt("watch", "return_after", defaults.ReturnAfter);
    read.Notify = LoadConfigInt("watch", "notify", defaults.Notify);
    *settings = ClampWatchSettings(read);
}

// ---- Chart ----------------------------------------------------------------------------------

// Pressures [hPa] and altitudes [m] the chart accepts: from above Everest's
// summit to the deepest dry depression, with room on both sides.
static constexpr double kMinPressure = 300.0, kMaxPressure = 1100.0;
static constexpr double kMinAltitude = -500.0, kMaxAltitude = 9000.0;

// A whole-text decimal number within lo..hi; false otherwise.
static bool ParseNumber(const std::string& text, double lo, double hi, double* value) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != 0 || !std::isfinite(v) || v < lo || v > hi) return false;
    *value = v;
    return true;
}

// The air pressure [hPa] of [chart] pressure_hPa or altitude_m (pressure wins),
// 1013.25 when neither is given; a value that is not a number in range is said
// on *notes and left out.
double ChartPressureOf(const char* configPath, std::string* notes) {
    std::string text;
    std::vector<std::string> lines;
    if (ReadWholeFile(configPath, &text)) lines = SplitLines(text);
    std::string pressureText, altitudeText;
    const bool hasPressure = ProfileText(lines, "chart", "pressure_hPa", &pressureText) && !pressureText.empty();
    const bool hasAltitude = ProfileText(lines, "chart", "altitude_m", &altitudeText) && !altitudeText.empty();
    double pressure = 0.0, altitude = 0.0;
    const bool pressureOk = hasPressure && ParseNumber(pressureText, kMinPressure, kMaxPressure, &pressure);
    const bool altitudeOk = hasAltitude && ParseNumber(altitudeText, kMinAltitude, kMaxAltitude, &altitude);
    if (hasPressure && !pressureOk)
        *notes += "[chart] pressure_hPa=" + pressureText + " is not a pressure of 300 to 1100 hPa; left out\n";
    if (hasAltitude && !altitudeOk)
        *notes += "[chart] altitude_m=" + altitudeText + " is not an altitude of -500 to 9000 m; left out\n";
    if (pressureOk && altitudeOk)
        *notes += "[chart] pressure_hPa and altitude_m are both given; the chart uses pressure_hPa=" + pressureText +
                  "\n";
    if (pressureOk) return pressure;
    if (altitudeOk) return StandardAtmospherePressure(altitude);
    return STANDARD_PRESSURE;
}

// Sets AirPressure from system/config.ini once at start; what it had to say
// goes to the standard error, once.
void LoadChartPressure() {
    std::string notes;
    AirPressure = ChartPressureOf(kConfigPath, &notes);
    if (!notes.empty()) std::fputs(notes.c_str(), stderr);
}

// Reads the [chart] switches (1 when the key's number is non-zero, else 0)
// and units (SI or IP, any case; anything else is said and taken as SI).
void LoadChartSettings(CMain* main) {
    std::string text;
    std::vector<std::string> lines;
    if (ReadWholeFile(kConfigPath, &text)) lines = SplitLines(text);
    std::string units;
    main->Units = 0;
    if (ProfileText(lines, "chart", "units", &units) && !units.empty()) {
        if (SameName(units, "IP"))
            main->Units = 1;
        else if (!SameName(units, "SI"))
            std::fprintf(stderr, "[chart] units=%s is neither SI nor IP; the chart uses SI\n", units.c_str());
    }
    main->WetBulbLines = LoadConfigInt("chart", "wet_bulb_lines", 0) != 0 ? 1 : 0;
    main->VolumeLines = LoadConfigInt("chart", "volume_lines", 0) != 0 ? 1 : 0;
    main->ReadoutMore = LoadConfigInt("chart", "readout_more", 0) != 0 ? 1 : 0;
}
