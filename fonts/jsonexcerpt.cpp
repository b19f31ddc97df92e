#include "jsonexcerpt.h"

#include <cstdio>

#include "utf8.h"

namespace {

constexpr std::string_view CUT = "...";

// The excerpt as it is written: pieces (a character, an escape, a bracket) are added until the text is
// past its limit; `kept` is where the last piece ends that leaves room for the cut's mark.
class Excerpt {
 public:
  bool full() const { return text.size() > EXCERPT_BYTES; }

  void value(const nlohmann::json& v) {
    switch (v.type()) {
      case nlohmann::json::value_t::object: {
        add("{");
        bool first = true;
        for (auto member = v.begin(); member != v.end() && !full(); ++member, first = false) {
          if (!first) add(",");
          string(member.key());
          add(":");
          value(member.value());
        }
        add("}");
        break;
      }
      case nlohmann::json::value_t::array: {
        add("[");
        bool first = true;
        for (auto element = v.begin(); element != v.end() && !full(); ++element, first = false) {
          if (!first) add(",");
          value(*element);
        }
        add("]");
        break;
      }
      case nlohmann::json::value_t::string:
        string(v.get_ref<const std::string&>());
        break;
      default:  // a number, true, false or null: a few bytes
        add(v.dump());
    }
  }

  void string(std::string_view s) {
    add("\"");
    for (size_t at = 0; at < s.size() && !full();) {
      const size_t length = utf8::sequenceLength(static_cast<unsigned char>(s[at]));
      if (utf8::firstInvalid(s.substr(at, length)) != std::string_view::npos) {
        add("\xef\xbf\xbd");  // U+FFFD
        ++at;
        continue;
      }
      character(s.substr(at, length));
      at += length;
    }
    add("\"");
  }

  std::string finished() && {
    if (!full()) return std::move(text);
    text.resize(kept);
    return std::move(text) + std::string(CUT);
  }

 private:
  void character(std::string_view sequence) {
    const char32_t c = utf8::decode(sequence);
    if (c == '"' || c == '\\') return add(c == '"' ? "\\\"" : "\\\\");
    if (!utf8::isHiddenControl(c)) return add(sequence);
    const char* shortForm = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
    if (shortForm) return add(shortForm);
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    add(escape);
  }

  void add(std::string_view piece) {
    if (full()) return;
    text += piece;
    if (text.size() + CUT.size() <= EXCERPT_BYTES) kept = text.size();
  }

  std::string text;
  size_t kept = 0;
};

}  // namespace

std::string jsonExcerpt(const nlohmann::json& value) {
  Excerpt excerpt;
  excerpt.value(value);
  return std::move(excerpt).finished();
}

std::string stringExcerpt(std::string_view text) {
  Excerpt excerpt;
  excerpt.string(text);
  return std::move(excerpt).finished();
}
