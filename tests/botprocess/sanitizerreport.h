// A sanitizer's report in what a sanitized program wrote.
#pragma once

#include <filesystem>
#include <string>

// The report in `output`, from its first line on, with each frame's function and source line resolved
// (the confined bot can't start the symbolizer; asan_symbolize does it here, through `scratch`); as the
// bot wrote it when that tool is missing. Empty when `output` holds none.
std::string sanitizerReport(const std::string& output, const std::filesystem::path& scratch);
