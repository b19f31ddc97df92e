// quorvel-preview: what the bot answers an inline query with, without Telegram.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "configfile.h"
#include "inlineresults.h"
#include "jsonbounds.h"
#include "stylechoice.h"
#include "styles.h"
#include "utf8.h"

namespace {

// Turns the words of the command line, or each line of standard input, into the bot's inline
// results and prints them as a table. main settles the styles first, from the options or else from
// config.json, and builds one list of fonts that serves each text, so a bad choice of styles ends
// the run before any input is read. A text must pass the size limit and the UTF-8 check before
// inlineResults gets it. Usage mistakes exit with 2 and the usage text, other failures go through
// fail and exit with 1.
constexpr std::string_view USAGE =
    "usage: quorvel-preview [--fonts TITLES | --all] [--] [TEXT...]\n"
    "       quorvel-preview --list\n"
    "Prints the results the bot answers an inline query for TEXT with (the arguments joined by\n"
    "blanks), or for each line of standard input when no TEXT is given: one line per result, its\n"
    "number, font name and rendering. A line over 1 MiB is refused. It uses no network.\n"
    "The styles are those of the \"fonts\" setting of config.json in the current directory, the\n"
    "default thirteen without one, or:\n"
    "  --fonts TITLES  these styles in this order, their titles separated by commas, or \"all\"\n"
    "  --all           every style (--fonts all)\n"
    "--list prints every style's title, \"default\" for the thirteen of the default, and the\n"
    "title as that style writes it.\n";

// Longer lines are refused rather than read: memory stays bounded whatever the input.
constexpr size_t MAX_LINE = 1024 * 1024;

// After TOO_LONG the rest of the line is still unread in the stream, so a caller must stop there:
// another call would take the remainder for a new line.
enum class Line { READ, TOO_LONG, END };

// One line of at most MAX_LINE bytes, without its line feed; the last line needs none.
Line readLine(std::streambuf& in, std::string& line) {
  line.clear();
  for (int c = in.sbumpc(); c != std::char_traits<char>::eof(); c = in.sbumpc()) {
    if (c == '\n') return Line::READ;
    // Tested after the line feed and before the byte is stored: a line of exactly 1048576 bytes
    // followed by a line feed is read, one byte more is refused.
    if (line.size() == MAX_LINE) return Line::TOO_LONG;
    line.push_back(static_cast<char>(c));
  }
  // An empty line inside the input has already returned READ at its line feed, so nothing gathered
  // here means the input is over: "a\nb" gives READ, READ, END, and "a\n" gives READ, END.
  return line.empty() ? Line::END : Line::READ;
}

void printResults(const std::vector<InlineResult>& results) {
  size_t width = 0;
  for (const auto& result : results) width = std::max(width, result.title.size());
  // std::left stays set on the stream after a row, so each row sets std::right again for its
  // number; setw holds for one item only.
  for (size_t i = 0; i < results.size(); ++i)
    std::cout << std::right << std::setw(2) << i + 1 << "  " << std::left << std::setw(static_cast<int>(width))
              << results[i].title << "  " << results[i].text << '\n';
}

// Every style, one a line: its title as config.json's "fonts" and --fonts name it, "default" for the
// thirteen offered when nothing is chosen, and the title in that style (its first letter for a style
// of single characters).
void printStyles() {
  const std::vector<std::string>& titles = allStyles();
  // Fonts and titles are walked by the same index below, which needs one font per title in the
  // same order.
  const std::vector<std::unique_ptr<Font>> fonts = makeFonts(titles);
  size_t width = 0;
  for (const auto& title : titles) width = std::max(width, title.size());
  for (size_t i = 0; i < titles.size(); ++i) {
    const std::string text = fonts[i]->canApply(titles[i]) ? titles[i] : titles[i].substr(0, 1);
    std::string sample;
    // A style that can't write even the first letter leaves the sample empty, and its row still
    // appears.
    if (fonts[i]->canApply(text)) fonts[i]->applyFont(text, sample, Font::NO_LIMIT);
    std::cout << std::left << std::setw(static_cast<int>(width)) << titles[i] << "  "
              << (i < defaultStyles().size() ? "default" : "       ") << "  " << sample << '\n';
  }
}

int fail(const std::string& what) {
  std::cerr << "quorvel-preview: " << what << '\n';
  return 1;
}

// The styles config.json in the current directory chooses, as the bot reads them; the default
// without the file.
std::vector<std::string> configuredStyles() {
  // Only a file that doesn't exist means the default; when access fails for another reason, the
  // code goes on to configText.
  if (::access("config.json", F_OK) != 0 && errno == ENOENT) return defaultStyles();
  std::string text;
  try {
    text = configText("config.json");
  } catch (const ConfigError& e) {
    // main catches only StyleChoiceError, so a failure to read the file is passed on as one.
    throw StyleChoiceError(e.what());
  }
  // Bounded as the bot bounds it: a deep tree overflows the stack of what walks it, a wide one the memory.
  const utf8::JsonExcess excess = utf8::jsonExcess(text);
  if (excess.what == utf8::JsonExcess::DEPTH)
    throw StyleChoiceError("config.json nests arrays and objects more than " + std::to_string(utf8::MAX_JSON_DEPTH) +
                           " levels deep");
  if (excess.what == utf8::JsonExcess::VALUES)
    throw StyleChoiceError("config.json holds more than " + std::to_string(utf8::MAX_JSON_VALUES) + " values");
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) throw StyleChoiceError("config.json is not valid JSON");
  // A document that is not an object has no "fonts" to look up; end() makes it count as one
  // without the setting, and chooseStyles gets a null pointer in both cases.
  const auto setting = document.is_object() ? document.find("fonts") : document.end();
  try {
    return chooseStyles(setting == document.end() ? nullptr : &*setting);
  } catch (const StyleChoiceError& e) {
    throw StyleChoiceError(std::string("config.json: ") + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  std::optional<std::string> chosen;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--help") {
      std::cout << USAGE;
      return 0;
    }
    if (options && arg == "--list") {
      if (argc != 2) {
        std::cerr << "quorvel-preview: --list stands alone\n" << USAGE;
        return 2;
      }
      printStyles();
      std::cout.flush();
      return std::cout ? 0 : fail("can't write to standard output");
    }
    if (options && (arg == "--all" || arg == "--fonts")) {
      if (chosen) {
        std::cerr << "quorvel-preview: the styles are chosen once\n" << USAGE;
        return 2;
      }
      if (arg == "--fonts" && i + 1 == argc) {
        std::cerr << "quorvel-preview: --fonts needs the styles' titles\n" << USAGE;
        return 2;
      }
      // --fonts takes the next argument whatever it looks like, so "--fonts --all" reads "--all"
      // as titles; the check above ensures that there is one.
      chosen = arg == "--all" ? "all" : argv[++i];
    } else if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::cerr << "quorvel-preview: unknown option '" << arg << "' (a text that starts with '-' follows '--')\n"
                << USAGE;
      return 2;
    } else {
      words.push_back(arg);
    }
  }

  std::vector<std::unique_ptr<Font>> fonts;
  try {
    fonts = makeFonts(chosen ? chooseStyles(*chosen) : configuredStyles());
  } catch (const StyleChoiceError& e) {
    return fail(e.what());
  }
  // An empty argument still counts as a word, so "" asks for the results of an empty text and
  // standard input is left alone.
  if (!words.empty()) {
    std::string text = words[0];
    for (size_t i = 1; i < words.size(); ++i) text += ' ' + words[i];
    if (text.size() > MAX_LINE) return fail("the text is longer than 1 MiB");
    // firstInvalid counts from 0 and the message from 1: a bad first byte is reported as byte 1.
    if (const size_t bad = utf8::firstInvalid(text); bad != std::string::npos)
      return fail("the text is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")");
    printResults(inlineResults(fonts, text));
  } else {
    std::string line;
    for (size_t number = 1;; ++number) {
      const Line read = readLine(*std::cin.rdbuf(), line);
      if (read == Line::END) break;
      // Results of the lines before a refused one have already been printed; the refusal ends the
      // run without reading further.
      if (read == Line::TOO_LONG) return fail("line " + std::to_string(number) + " is longer than 1 MiB");
      if (const size_t bad = utf8::firstInvalid(line); bad != std::string::npos)
        return fail("line " + std::to_string(number) + " is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")");
      printResults(inlineResults(fonts, line));
    }
  }
  // Output is buffered, so a write error such as a full disk may show only at the flush; testing
  // the stream before it could report success for lost output.
  std::cout.flush();
  if (!std::cout) return fail("can't write to standard output");
  return 0;
}
