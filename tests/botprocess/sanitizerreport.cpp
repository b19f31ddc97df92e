#include "sanitizerreport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>

namespace {

// A report's first line: AddressSanitizer's "==<pid>==ERROR: AddressSanitizer: ...", its line before a
// fatal signal's, and UndefinedBehaviorSanitizer's "<file>:<line>:<column>: runtime error: ...". The
// bot's own lines, which may quote the service, start with their time in brackets.
bool firstLine(std::string_view line) {
  if (line.starts_with('[')) return false;
  return (line.starts_with("==") && line.find("==ERROR: ") != std::string_view::npos &&
          line.find("Sanitizer") != std::string_view::npos) ||
         line.ends_with("Sanitizer:DEADLYSIGNAL") || line.find(": runtime error: ") != std::string_view::npos;
}
constexpr size_t MOST = 64 << 10;  // far more than a report, however deep its stacks

std::string symbolized(const std::string& report, const std::filesystem::path& scratch) {
  std::ofstream(scratch) << report;
  const std::string command = "asan_symbolize -d < '" + scratch.string() + "' 2>/dev/null";
  std::string resolved;
  {
    std::unique_ptr<FILE, decltype(&pclose)> tool(popen(command.c_str(), "r"), pclose);
    char chunk[4096];
    for (size_t n; tool && (n = fread(chunk, 1, sizeof chunk, tool.get())) > 0;) resolved.append(chunk, n);
  }
  std::error_code ignored;
  std::filesystem::remove(scratch, ignored);
  return resolved.empty() ? report : resolved;
}

}  // namespace

std::string sanitizerReport(const std::string& output, const std::filesystem::path& scratch) {
  for (size_t start = 0; start < output.size();) {
    const size_t end = std::min(output.find('\n', start), output.size());
    if (firstLine(std::string_view(output).substr(start, end - start)))
      return symbolized(output.substr(start, MOST), scratch);
    start = end + 1;
  }
  return "";
}
