#include "updatesplit.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace TelegramAPI {

namespace {

constexpr size_t END = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Past the string whose opening quote is at i; END when the text ends inside it.
size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return END;
}

// Past the value that starts at i; END when the text ends inside it. A number or literal runs to
// the next delimiter.
size_t skipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return END;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] != '{' && s[i] != '[') {
    while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    return i < s.size() ? i : END;
  }
  for (int depth = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      if ((i = skipString(s, i)) == END) return END;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return END;
}

// Calls member(key, valueAt) for each member of the object whose "{" is at i, in order; member
// returns the index past the value, END to stop. False when the text is not such an object or ends
// inside it.
template <typename Member>
bool forEachMember(std::string_view s, size_t i, Member&& member) {
  if (i >= s.size() || s[i] != '{') return false;
  i = skipSpace(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    const size_t keyEnd = skipString(s, i);
    if (keyEnd == END) return false;
    std::string_view key = s.substr(i + 1, keyEnd - i - 2);
    // A key with an escape ("update\u005fid") as the parser reads it.
    std::string decoded;
    if (key.find('\\') != std::string_view::npos) {
      const nlohmann::json text = nlohmann::json::parse(s.substr(i, keyEnd - i), nullptr, false);
      decoded = text.is_string() ? text.get<std::string>() : "";
      key = decoded;
    }
    i = skipSpace(s, keyEnd);
    if (i >= s.size() || s[i] != ':') return false;
    i = member(key, skipSpace(s, i + 1));
    if (i == END) return false;
    i = skipSpace(s, i);
    if (i < s.size() && s[i] == ',') i = skipSpace(s, i + 1);
  }
  return i < s.size() && s[i] == '}';
}

// The split, with element(text) for each whole element of a "result" array and restart(at) where
// such an array starts, at its byte.
template <typename Element, typename Restart>
SplitAnswer split(std::string_view body, Element&& element, Restart&& restart) {
  SplitAnswer split;
  bool ok = false, array = false, broken = false;
  // The parser passes over a byte order mark at the start.
  const size_t start = body.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  forEachMember(body, skipSpace(body, start), [&](std::string_view key, size_t at) {
    if (key == "ok") {
      const size_t end = skipValue(body, at);
      ok = end != END && body.substr(at, end - at) == "true";
      return end;
    }
    if (key != "result") return skipValue(body, at);
    // Of a key given twice, the parser keeps the last.
    array = false;
    restart(at);
    if (at >= body.size() || body[at] != '[') return skipValue(body, at);
    array = true;
    size_t i = skipSpace(body, at + 1);
    while (i < body.size() && body[i] != ']') {
      const size_t end = skipValue(body, i);
      if (end == END) {
        split.cut = body.substr(i);
        return END;
      }
      // No value where one must be ("[}", "[,"): the step would take nothing, for ever.
      if (end == i) {
        broken = true;
        return END;
      }
      element(body.substr(i, end - i));
      i = skipSpace(body, end);
      if (i < body.size() && body[i] == ',') {
        i = skipSpace(body, i + 1);
      } else if (i < body.size() && body[i] != ']') {
        broken = true;  // "[1}": an element followed by neither a comma nor the array's end
        return END;
      }
    }
    return i < body.size() ? i + 1 : END;
  });
  split.envelope = ok && array && !broken;
  return split;
}

}  // namespace

SplitAnswer splitUpdates(std::string_view body) {
  SplitAnswer whole;
  SplitAnswer answer = split(
      body, [&](std::string_view element) { whole.whole.push_back(element); }, [&](size_t) { whole.whole.clear(); });
  answer.whole = std::move(whole.whole);
  return answer;
}

SplitAnswer splitUpdates(std::string_view body, const std::function<void(std::string_view)>& each) {
  size_t last = END;  // where the "result" the parser keeps starts
  const auto none = [](std::string_view) {};
  const SplitAnswer answer = split(body, none, [&](size_t at) { last = at; });
  if (!answer.envelope) return answer;
  bool kept = false;
  const auto ofTheLast = [&](std::string_view element) {
    if (kept) each(element);
  };
  split(body, ofTheLast, [&](size_t at) { kept = at == last; });
  return answer;
}

namespace {

// The text of the last "update_id" member's value, when `update` is an object that has one.
std::optional<std::string_view> idText(std::string_view update) {
  std::optional<std::string_view> text;
  forEachMember(update, skipSpace(update, 0), [&](std::string_view key, size_t at) {
    const size_t end = skipValue(update, at);
    if (key == "update_id" && end != END)
      text = update.substr(at, end - at);  // the last one counts, as with the parser
    return end;
  });
  return text;
}

}  // namespace

bool holdsUpdateId(std::string_view update) { return idText(update).has_value(); }

std::optional<int64_t> updateIdIn(std::string_view update) {
  const std::optional<std::string_view> text = idText(update);
  if (!text || text->empty() || text->front() < '0' || text->front() > '9') return std::nullopt;
  int64_t value = 0;
  const auto [past, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole value a number an offset can follow: not "12.5", "1e3", nor one past int64.
  if (error != std::errc() || past != text->data() + text->size() || value == std::numeric_limits<int64_t>::max())
    return std::nullopt;
  return value;
}

}  // namespace TelegramAPI
