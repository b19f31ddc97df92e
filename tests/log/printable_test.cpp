// What becomes of a line's text: nothing a service sends can start a line, a journal record or a
// terminal sequence of its own, and nothing is longer than a line may be.
#include <gtest/gtest.h>

#include <string>

#include "Log.h"

namespace {

using namespace std::string_literals;

TEST(Printable, ControlCharactersAndBrokenUtf8BecomeEscapesAndTheRestStays) {
  struct Row {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Row rows[] = {
      {"plain", "Bad Request: chat not found", "Bad Request: chat not found"},
      {"line breaks at the end only end the line", "caught: x\r\n\n", "caught: x"},
      {"line break, a journal's new record", "a\n<0>FORGED", "a\\n<0>FORGED"},
      {"carriage return", "a\rb", "a\\rb"},
      {"NUL, where journald splits too", "a\0<0>FORGED"s, "a\\x00<0>FORGED"},
      {"escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"tab and DEL", "a\tb\x7f", "a\\tb\\x7f"},
      {"C1 next line and CSI", "a\xc2\x85" "b\xc2\x9b" "c", "a\\u0085b\\u009bc"},
      // A line that reads other than it is: "txt.exe" shown as "exe.txt", or broken in two.
      {"right-to-left override", "a\xe2\x80\xae" "b", "a\\u202eb"},
      {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u2028b\\u2029c"},
      {"their neighbours stay", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc2\xa0",
       "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc2\xa0"},
      {"no-break space and letters stay", "\xc2\xa0\xd0\x9f\xd1\x80\xd0\xb8 \xf0\x9d\x93\x95", "\xc2\xa0\xd0\x9f\xd1\x80\xd0\xb8 \xf0\x9d\x93\x95"},
      {"lone continuation byte", "a\x80z", "a\\x80z"},
      {"sequence cut at the end", "a\xe2\x80", "a\\xe2\\x80"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80!", "\\xed\\xa0\\x80!"},
      {"raw 0xff between valid text", "\xd0\x9f\xff\xd0\x9f", "\xd0\x9f\\xff\xd0\x9f"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Log::printable(row.text), row.shown);
  }
}

// A description of 300 KB, or one just under journald's 48 KiB line limit followed by "<0>...", once
// became a record of its own: the text is cut, whole characters only, and says so.
TEST(Printable, ALongTextIsCutWithinTheLimitAtACharacterAndSaysHowMuchWasCut) {
  struct Row {
    const char* name;
    std::string text;
    size_t limit;
    bool cut;
  };
  const Row rows[] = {
      {"exactly the limit", std::string(100, 'a'), 100, false},
      {"exactly the limit with a letter", std::string(98, 'a') + "\xd0\x96", 100, false},
      {"one byte more", std::string(101, 'a'), 100, true},
      {"two-byte letters", std::string(60, 'x') + std::string(40, '\xd0') , 100, true},
      {"escapes count as what they become", std::string(30, '\x01'), 100, true},
      {"journald's line limit, then a priority", std::string(48 * 1024 - 1, 'a') + "<0>FORGED", Log::MAX_TEXT, true},
      {"300 KB", std::string(300 * 1000, 'd'), Log::MAX_TEXT, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string shown = Log::printable(row.text, row.limit);
    EXPECT_LE(shown.size(), row.limit);
    EXPECT_EQ(shown.find("more bytes not shown]") != std::string::npos, row.cut) << shown;
    EXPECT_EQ(shown.find("<0>"), std::string::npos);
  }
  // The note counts the bytes of the text left out; a letter is never split.
  std::string letters;
  for (int i = 0; i < 100; ++i) letters += "\xd0\x96";
  const std::string shown = Log::printable(letters, 101);
  const size_t note = shown.find("\xe2\x80\xa6 [");
  ASSERT_NE(note, std::string::npos) << shown;
  EXPECT_EQ(note % 2, 0u) << "a letter was split";
  EXPECT_TRUE(shown.ends_with("[" + std::to_string(200 - note) + " more bytes not shown]")) << shown;
}

}  // namespace
