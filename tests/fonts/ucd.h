// What the Unicode Character Database (Debian's unicode-data package) says about code points: their
// names and categories, the notes of NamesList.txt, the mirrored brackets. The styles are checked
// against it rather than against tables written out again.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

class Ucd {
 public:
  static const Ucd& get() {
    // Built on the first call, so an unreadable file is reported in the test that happens to call
    // first; later tests in the process just find the maps empty.
    static const Ucd ucd;
    return ucd;
  }

  std::optional<char32_t> named(const std::string& name) const {
    const auto found = byName.find(name);
    if (found == byName.end()) return std::nullopt;
    return found->second;
  }
  std::string name(char32_t cp) const { return find(names, cp); }
  std::string category(char32_t cp) const { return find(categories, cp); }
  // Every code point of a General Category, such as "Zs", in order; of a range that UnicodeData.txt
  // gives by its ends (the CJK ideographs, Hangul), the two ends.
  std::vector<char32_t> inCategory(const std::string& category) const {
    std::vector<char32_t> out;
    for (const auto& [cp, c] : categories)
      if (c == category) out.push_back(cp);
    return out;
  }
  // NamesList.txt's "=" and "*" lines on the code point, such as "* typographically a turned c".
  std::vector<std::string> notes(char32_t cp) const {
    const auto found = annotations.find(cp);
    return found == annotations.end() ? std::vector<std::string>{} : found->second;
  }
  std::optional<char32_t> mirror(char32_t cp) const {
    const auto found = mirrors.find(cp);
    if (found == mirrors.end()) return std::nullopt;
    return found->second;
  }

 private:
  static constexpr const char* DIR = "/usr/share/unicode/";

  static std::string find(const std::map<char32_t, std::string>& map, char32_t cp) {
    const auto found = map.find(cp);
    return found == map.end() ? std::string() : found->second;
  }

  // The failure is non-fatal and the failed stream is still returned; the reading loop then ends
  // at once.
  static std::ifstream open(const char* file) {
    std::ifstream in(std::string(DIR) + file);
    if (!in) ADD_FAILURE() << "can't read " << DIR << file << " (scripts/setup.sh installs unicode-data)";
    return in;
  }

  Ucd() {
    std::ifstream data = open("UnicodeData.txt");
    for (std::string line; std::getline(data, line);) {
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
      if (fields.size() < 3) continue;
      const auto cp = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
      names[cp] = fields[1];
      categories[cp] = fields[2];
      // emplace keeps the first code point when a name repeats, as "<control>" does, while `names`
      // still has an entry for each of them.
      byName.emplace(fields[1], cp);
    }
    std::ifstream list = open("NamesList.txt");
    char32_t current = 0;
    for (std::string line; std::getline(list, line);) {
      // A line starting with a hex digit and holding a tab sets the code point that the indented
      // lines after it belong to. substr(3) drops the tab, the sign and the blank, so a note is
      // stored as bare text.
      if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('\t') != std::string::npos)
        current = static_cast<char32_t>(std::stoul(line.substr(0, line.find('\t')), nullptr, 16));
      else if (line.rfind("\t= ", 0) == 0 || line.rfind("\t* ", 0) == 0)
        annotations[current].push_back(line.substr(3));
    }
    std::ifstream mirroring = open("BidiMirroring.txt");
    for (std::string line; std::getline(mirroring, line);) {
      if (line.empty() || line[0] == '#') continue;
      const size_t semicolon = line.find(';');
      // stoul skips the blank after the semicolon and stops at the first character that isn't a
      // hex digit: "0028; 0029 # ..." maps 0x28 to 0x29.
      mirrors[static_cast<char32_t>(std::stoul(line.substr(0, semicolon), nullptr, 16))] =
          static_cast<char32_t>(std::stoul(line.substr(semicolon + 1), nullptr, 16));
    }
  }

  std::map<char32_t, std::string> names, categories;
  std::map<std::string, char32_t> byName;
  std::map<char32_t, std::vector<std::string>> annotations;
  std::map<char32_t, char32_t> mirrors;
};
