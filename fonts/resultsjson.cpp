#include "resultsjson.h"

#include <stdexcept>

#include "inlineresults.h"
#include "jsonstring.h"
#include "utf8.h"

void appendResults(std::string& out, const std::vector<std::unique_ptr<Font>>& fonts, const std::string& text) {
  if (utf8::firstInvalid(text) != std::string::npos) throw std::invalid_argument("the text is not valid UTF-8");
  out.push_back('[');
  unsigned id = 1;
  for (const InlineResult& result : inlineResults(fonts, text)) {
    if (id > 1) out.push_back(',');
    out.append(R"({"description":)");
    const size_t escaped = out.size();
    utf8::appendJsonString(out, result.text);
    const size_t length = out.size() - escaped;
    out.append(R"(,"id":)");
    out.append(std::to_string(id++));
    out.append(R"(,"message_text":)");
    // The same text escaped once, copied.
    out.append(out, escaped, length);
    out.append(R"(,"title":)");
    utf8::appendJsonString(out, result.title);
    out.append(R"(,"type":"article"})");
  }
  out.push_back(']');
}
