// headertext: header values as lines of text, and the lines area detectors
// write into their images' text headers.
#include "wibpack/headertext.h"

#include <cstdlib>
#include <cstring>

namespace imagefile {

namespace {

// Blanks that trim strips and that separate names, numbers and units; CR and LF are included so
// that text split at line breaks also loses them.
const char kBlanks[] = " \t\r\n";

// Returns text without leading and trailing blanks; empty or all-blank text gives "".
std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Replaces the value of an existing key in place, keeping its position, or else appends a new
// pair; a key read twice therefore keeps its first position and its last value.
void set(HeaderValues* header, const std::string& key, const std::string& value) {
  for (auto& kv : *header)
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  header->emplace_back(key, value);
}

// Metres in one `unit` of length; 0 for a unit that is not one.
double metres(const std::string& unit) {
  static const struct {
    const char* name;
    double metres;
  } units[] = {{"m", 1.0},    {"cm", 1e-2},      {"mm", 1e-3},       {"um", 1e-6},
               {"\xC2\xB5m", 1e-6}, {"microns", 1e-6}, {"nm", 1e-9}, {"A", 1e-10},
               {"\xC3\x85", 1e-10}, {"Angstrom", 1e-10}, {"Angstroms", 1e-10}};
  // Matching is exact and case-sensitive: "M" or "CM" give 0, so length_at rejects them.
  for (const auto& u : units)
    if (unit == u.name) return u.metres;
  return 0.0;
}

// Reads a number at `*pos` of `text` (after blanks); false when there is none.
bool number_at(const std::string& text, size_t* pos, double* value) {
  const char* start = text.c_str() + *pos;
  char* end = nullptr;
  *value = std::strtod(start, &end);
  // strtod skips leading whitespace itself and leaves end at start when nothing converts, the only
  // failure tested here.
  if (end == start) return false;
  *pos += static_cast<size_t>(end - start);
  return true;
}

// Reads a length "<number> <unit>" at `*pos` in metres.
bool length_at(const std::string& text, size_t* pos, double* value) {
  if (!number_at(text, pos, value)) return false;
  // The unit is the next word, with or without a blank before it: in "172e-6 m x" the number ends
  // at 6, the unit "m" spans 7 to 8, value becomes 172e-6 and pos moves to 8.
  const size_t begin = text.find_first_not_of(kBlanks, *pos);
  if (begin == std::string::npos) return false;
  size_t end = text.find_first_of(kBlanks, begin);
  if (end == std::string::npos) end = text.size();
  const double factor = metres(text.substr(begin, end - begin));
  // An unknown or missing unit rejects the whole length, so the caller falls back to a plain key.
  if (factor == 0.0) return false;
  *value *= factor;
  *pos = end;
  return true;
}

std::string format(double value) {
  char buf[40];
  // Nine significant digits, trailing zeros dropped: 0.3 prints as "0.3", 1.0332e-10 as
  // "1.0332e-10".
  std::snprintf(buf, sizeof buf, "%.9g", value);
  return buf;
}

// A detector line "Name value...": the framework's keys where the name is
// one of the geometry lines and its value reads, else the plain key Name.
void read_detector_line(const std::string& line, HeaderValues* header) {
  // name is the first word and rest the trimmed remainder, "" for a one-word line.
  size_t name_end = line.find_first_of(kBlanks);
  std::string name = line.substr(0, name_end);
  const std::string rest = name_end == std::string::npos ? "" : trim(line.substr(name_end));
  if (name.empty()) return;
  // A leading digit marks a timestamp, e.g. "2023-01-05T10:11:12.345", kept whole under "Time".
  if (name[0] >= '0' && name[0] <= '9') {  // the time of the exposure
    set(header, "Time", line);
    return;
  }
  size_t pos = 0;
  double a = 0.0, b = 0.0;
  if (name == "Pixel_size") {
    if (length_at(rest, &pos, &a)) {
      // After blanks a single 'x' must follow: in "172e-6 m x 172e-6 m" the first length ends at
      // 8, 'x' sits at 9 and the second reads from 10; with nothing left pos becomes rest.size(),
      // where compare sees an empty string instead of throwing.
      const size_t x = rest.find_first_not_of(kBlanks, pos);
      pos = x == std::string::npos ? rest.size() : x;
      if (rest.compare(pos, 1, "x") == 0 && (++pos, length_at(rest, &pos, &b))) {
        set(header, "PSize_1", format(a));
        set(header, "PSize_2", format(b));
        return;
      }
    }
  } else if (name == "Detector_distance" || name == "Wavelength") {
    // "1.0332 A" becomes 1.0332e-10 metres.
    if (length_at(rest, &pos, &a)) {
      set(header, name == "Wavelength" ? "WaveLength" : "SampleDistance", format(a));
      return;
    }
  } else if (name == "Beam_xy") {
    // Brackets and comma become blanks so both coordinates read: "(1231.5, 1263.5) pixels" gives
    // 1231.5 and 1263.5; the trailing word is not checked.
    std::string coords = rest;
    for (char& c : coords)
      if (c == '(' || c == ')' || c == ',') c = ' ';
    if (number_at(coords, &pos, &a) && number_at(coords, &pos, &b)) {
      set(header, "Center_1", format(a));
      set(header, "Center_2", format(b));
      return;
    }
  }
  // A geometry line whose value fails to read, even after half of a pair, also ends here as plain
  // text; "Exposure_time:" gives "Exposure_time", and a name that is only ":" is dropped.
  if (name.back() == ':') name.pop_back();
  if (!name.empty()) set(header, name, rest);
}

// The value of `key` in `header` as a plain number.
bool plain_number(const HeaderValues& header, const char* key, double* value) {
  for (const auto& kv : header)
    if (kv.first == key) {
      // Only the first pair with the key counts, and its trimmed value must be a number with
      // nothing after it, so "0.3 m" or "" fail.
      const std::string text = trim(kv.second);
      size_t pos = 0;
      return number_at(text, &pos, value) && pos == text.size();
    }
  return false;
}

// Removes only the first pair with key, as set and plain_number keep one pair per key.
void erase(HeaderValues* header, const char* key) {
  for (auto it = header->begin(); it != header->end(); ++it)
    if (it->first == key) {
      header->erase(it);
      return;
    }
}

}  // namespace

void read_header_text(const std::string& text, HeaderValues* header) {
  std::string description;
  size_t start = 0;
  while (start < text.size()) {
    // Lines end at CR or LF; a CRLF pair yields an empty line between, skipped below.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    // The '#' is stripped before matching, so "# key = value" and "key = value" read alike.
    const bool hashed = !line.empty() && line[0] == '#';
    if (hashed) line = trim(line.substr(1));
    if (line.empty()) continue;
    // The key runs up to the first " = " and must be one word, so a sentence holding " = " falls
    // through to the detector or description branches; the value may contain further " = ".
    const size_t eq = line.find(" = ");
    const std::string key = eq == std::string::npos ? "" : trim(line.substr(0, eq));
    if (!key.empty() && key.find_first_of(kBlanks) == std::string::npos) {
      set(header, key, trim(line.substr(eq + 3)));
    } else if (hashed) {
      read_detector_line(line, header);
    } else {
      // Plain lines are joined by single blanks and set after the loop, replacing any earlier
      // "Description".
      if (!description.empty()) description += ' ';
      description += line;
    }
  }
  if (!description.empty()) set(header, "Description", description);
}

void take_history(HeaderValues* header, HeaderValues* history) {
  for (auto it = header->begin(); it != header->end();) {
    // The prefix compare fails for keys shorter than "History-"; erase returns the next element,
    // so matches are moved in order without skipping.
    if (it->first.compare(0, 8, "History-") == 0) {
      history->push_back(*it);
      it = header->erase(it);
    } else {
      ++it;
    }
  }
}

std::string header_text(const HeaderValues& header, const std::string& prefix) {
  std::string text;
  for (const auto& kv : header) {
    std::string value = kv.second;
    // Line breaks become blanks so each pair stays one line that read_header_text splits at its
    // first " = ".
    for (char& c : value)
      if (c == '\n' || c == '\r') c = ' ';
    text += prefix + kv.first + " = " + value + "\n";
  }
  return text;
}

std::string detector_lines(HeaderValues* header) {
  std::string text;
  double a = 0.0, b = 0.0;
  if (plain_number(*header, "PSize_1", &a) && plain_number(*header, "PSize_2", &b)) {
    // A pair is written and erased only when both halves are plain numbers; otherwise both stay as
    // "key = value" lines.
    text += "# Pixel_size " + format(a) + " m x " + format(b) + " m\n";
    erase(header, "PSize_1");
    erase(header, "PSize_2");
  }
  if (plain_number(*header, "SampleDistance", &a)) {
    text += "# Detector_distance " + format(a) + " m\n";
    erase(header, "SampleDistance");
  }
  if (plain_number(*header, "WaveLength", &a)) {
    // Metres go out in Angstrom, 1.0332e-10 times 1e10 giving "1.0332 A", which read_detector_line
    // turns back into metres.
    text += "# Wavelength " + format(a * 1e10) + " A\n";
    erase(header, "WaveLength");
  }
  if (plain_number(*header, "Center_1", &a) && plain_number(*header, "Center_2", &b)) {
    text += "# Beam_xy (" + format(a) + ", " + format(b) + ") pixels\n";
    erase(header, "Center_1");
    erase(header, "Center_2");
  }
  return text;
}

}  // namespace imagefile
