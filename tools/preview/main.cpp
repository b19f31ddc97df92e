// quorvel-preview: what the bot answers an inline query with, without Telegram.
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "fonttables.h"
#include "inlineresults.h"

namespace {

constexpr std::string_view USAGE =
    "usage: quorvel-preview [--] [TEXT...]\n"
    "Prints the results the bot answers an inline query for TEXT with (the arguments joined by\n"
    "blanks), or for each line of standard input when no TEXT is given: one line per result, its\n"
    "number, font name and rendering. It reads no configuration and uses no network.\n";

// The position of the first byte that is not part of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), or npos.
size_t firstInvalidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80)
      length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead == 0xE0)
      length = 3, low = 0xA0;
    else if (lead == 0xED)
      length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF)
      length = 3;
    else if (lead == 0xF0)
      length = 4, low = 0x90;
    else if (lead == 0xF4)
      length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3)
      length = 4;
    else
      return i;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= text.size()) return i;
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

void printResults(const TelegramAPI::json& results) {
  size_t width = 0;
  for (const auto& result : results) width = std::max(width, result["title"].get_ref<const std::string&>().size());
  for (const auto& result : results)
    std::cout << std::right << std::setw(2) << result["id"].get<unsigned>() << "  " << std::left
              << std::setw(static_cast<int>(width)) << result["title"].get_ref<const std::string&>() << "  "
              << result["message_text"].get_ref<const std::string&>() << '\n';
}

int fail(const std::string& what) {
  std::cerr << "quorvel-preview: " << what << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--help") {
      std::cout << USAGE;
      return 0;
    }
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::cerr << "quorvel-preview: unknown option '" << arg << "' (a text that starts with '-' follows '--')\n"
                << USAGE;
      return 2;
    } else {
      words.push_back(arg);
    }
  }

  const auto fonts = makeCatalogue();
  if (!words.empty()) {
    std::string text = words[0];
    for (size_t i = 1; i < words.size(); ++i) text += ' ' + words[i];
    if (const size_t bad = firstInvalidUtf8(text); bad != std::string::npos)
      return fail("the text is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")");
    printResults(inlineResults(fonts, text));
  } else {
    std::string line;
    for (size_t number = 1; std::getline(std::cin, line); ++number) {
      if (const size_t bad = firstInvalidUtf8(line); bad != std::string::npos)
        return fail("line " + std::to_string(number) + " is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")");
      printResults(inlineResults(fonts, line));
    }
  }
  std::cout.flush();
  if (!std::cout) return fail("can't write to standard output");
  return 0;
}
