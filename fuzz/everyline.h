// An output that takes every log line, so that the lines a target's input makes are formatted as the
// bot's are, and holds each to being one line: outside input never starts a line of its own.
#pragma once

#include <memory>
#include <string_view>

#include "Log.h"
#include "fault.h"

class EveryLine : public Log::Output {
 public:
  EveryLine() : Output(Log::TRACE) {}
  void write(const Log::Line& line) override {
    require(line.whole.find_first_of("\r\n") == std::string_view::npos, "a log line holds a line break");
  }
};

inline void takeEveryLogLine() { Log::addOutput(std::make_unique<EveryLine>()); }
