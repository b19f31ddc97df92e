// The bounds on a text from outside: how deep it may nest (a tree is copied, printed and compared
// by recursion, and one deep enough overflows the stack) and how many values it may hold (each
// costs the tree up to 160 bytes, and 16 MiB of them passed the bot's memory bound).
#include <gtest/gtest.h>

#include <string>

#include "telegram/json.h"

namespace {

using namespace TelegramAPI;

std::string arrays(int depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

// `first`, then `count` - 1 times `comma` and `next`, then `last`.
std::string repeated(const std::string& first, const std::string& comma, const std::string& next, size_t count,
                     const std::string& last) {
  std::string text = first;
  text.reserve(first.size() + count * (comma.size() + next.size()) + last.size());
  for (size_t i = 1; i < count; ++i) text += comma + next;
  return text + last;
}

std::string objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"k":)";
  return text + "1" + std::string(depth, '}');
}

// Catches a bound off by one, one that counts one kind of bracket only, or one that counts brackets
// in strings, or ends a string at a quote a backslash escapes (or at one after an escaped backslash);
// a count that misses the first value of an array or object, takes an empty one to hold one, counts
// blanks or commas in strings, or misses members.
TEST(JsonBounds, ATextPastABoundIsMalformed) {
  struct Row {
    const char* name;
    std::string text;
    size_t pastAt;  // the byte the error names, 0 for a text taken
    int id = JSON_TOO_DEEP;
  };
  const size_t most = MAX_JSON_VALUES;
  const int max = MAX_JSON_DEPTH;
  const std::string strings = R"("[{\"[{\\",)";  // a string of brackets and escapes, one of its own
  const Row rows[] = {
      {"arrays at the bound", arrays(max), 0},
      {"arrays past it", arrays(max + 1), static_cast<size_t>(max) + 1},
      {"objects at the bound", objects(max), 0},
      {"objects past it", objects(max + 1), 5 * static_cast<size_t>(max) + 1},
      {"arrays and objects past it", arrays(max / 2, objects(max / 2 + 1)),
       static_cast<size_t>(max / 2 + 5 * (max / 2)) + 1},
      {"brackets in strings", arrays(max, "\"" + arrays(max) + "\""), 0},
      {"an escaped quote and brackets after it in the string", "[\"\\\"" + arrays(max) + "\"]", 0},
      {"an escaped backslash ends the string before brackets", "[\"\\\\\"," + arrays(max) + "]",
       static_cast<size_t>(max) + 6},
      {"strings of brackets beside", arrays(max, strings + strings + "1"), 0},
      {"a million levels", arrays(1000000), static_cast<size_t>(max) + 1},
      // The array and its numbers; empty arrays and objects hold none.
      {"values at the bound", repeated("[1", ",", "1", most - 1, "]"), 0},
      {"values past it", repeated("[1", ",", "1", most, "]"), 2 * most - 1, JSON_TOO_MANY_VALUES},
      {"empty arrays and objects at the bound", repeated("[[]", ",", "{}", most - 1, "]"), 0},
      {"empty objects past it", repeated("[{}", ",", "{}", most, "]"), 3 * most - 2, JSON_TOO_MANY_VALUES},
      {"blanks between values at the bound", repeated("[ 1", " , ", "\n1", most - 1, " ]"), 0},
      {"commas in a string", "[\"" + std::string(2 * most, ',') + "\"]", 0},
      {"members past it", repeated(R"({"a":1)", ",", R"("a":1)", most, "}"), 6 * most - 5, JSON_TOO_MANY_VALUES},
      {"first values of nested arrays past it", repeated("[[1]", ",", "[1]", most / 2, "]"), 4 * (most / 2) - 1,
       JSON_TOO_MANY_VALUES},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.pastAt == 0 || json::accept(row.text));  // JSON: only the depth is wrong with it
    EXPECT_EQ(pastJsonBounds(row.text), row.pastAt == 0 ? 0 : row.id);
    const json parsed = parseJson(row.text, false);
    EXPECT_EQ(parsed.is_discarded(), row.pastAt != 0);
    if (row.pastAt == 0) {
      if (row.text.size() < 100000) {  // (the wide ones would cost a second at -O0)
        EXPECT_EQ(parsed, json::parse(row.text));
      }
      continue;
    }
    try {
      parseJson(row.text);
      ADD_FAILURE() << "taken";
    } catch (const json::parse_error& e) {
      EXPECT_EQ(e.id, row.id);
      EXPECT_EQ(e.byte, row.pastAt);
      const std::string bound = row.id == JSON_TOO_DEEP ? "nested deeper than " + std::to_string(max) + " levels"
                                                        : "made of more than " + std::to_string(most) + " values";
      EXPECT_EQ(describeJsonError(e), "JSON " + bound + " at byte " + std::to_string(row.pastAt));
    }
  }
}

// Catches a bound raised towards the stack: what the bound lets in is copied, printed, compared and
// read by a defaulted access (which copies) with room to spare, in the sanitizer build too.
TEST(JsonBounds, ATreeAtTheDepthBoundIsCopiedPrintedAndCompared) {
  const std::string text = "{\"file_size\":" + objects(MAX_JSON_DEPTH - 1) + "}";
  const json tree = parseJson(text);
  const json copy = tree;
  EXPECT_EQ(copy, tree);
  EXPECT_EQ(copy.dump(), text);
  EXPECT_THROW(valueNumber<uint64_t>(tree, "file_size", 0), json::type_error);
}

// Invalid JSON stays the parser's own error, not the bound's.
TEST(JsonBounds, TextThatIsNoJsonIsTheParsersError) {
  for (const char* text : {"", "[1,", "{\"a\":}", "\"\\"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parseJson(text, false).is_discarded());
    try {
      parseJson(text);
      ADD_FAILURE() << "taken";
    } catch (const json::parse_error& e) {
      EXPECT_NE(e.id, JSON_TOO_DEEP);
      EXPECT_NE(e.id, JSON_TOO_MANY_VALUES);
    }
  }
}

}  // namespace
