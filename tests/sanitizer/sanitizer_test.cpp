// The sanitizers' runtime in a process confined as the bot is: each kind of fault is reported with the
// status of its own, not killed by the filter on the way, and the harness resolves the report's frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "botprocess.h"

namespace {

TEST(SanitizedConfinement, EachKindOfFaultIsReportedAndNoneIsKilledByTheFilter) {
  BotProcess::faultSeen = [](const std::string&) {};  // here the faults are what is asked for
  struct Row {
    const char* fault;
    const char* report;  // "": none, and status 0
  } rows[] = {
      {"", ""},
      {"use after free", "ERROR: AddressSanitizer: heap-use-after-free"},
      {"overflow", "ERROR: AddressSanitizer: heap-buffer-overflow"},
      {"use after return", "ERROR: AddressSanitizer: stack-use-after-return"},
      {"wild write", "ERROR: AddressSanitizer: SEGV on unknown address"},
      {"signed overflow", "runtime error: signed integer overflow"},
      {"wrong downcast", "runtime error: downcast of address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    BotProcess::Settings settings{"1:token", "http://127.0.0.1:1/bot", "",
                                  {"PATH=/usr/bin:/bin", std::string("QUORVEL_FAULT=") + row.fault}};
    settings.binary = QUORVEL_CONFINED_FAULT;
    BotProcess process(settings);
    process.start();
    const auto status = process.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    const int expected = *row.report ? QUORVEL_SANITIZER_STATUS : 0;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == expected) << *status << "\n" << process.console();
    const std::string fault = process.fault();
    if (!*row.report) {
      EXPECT_EQ(fault, "");
      continue;
    }
    EXPECT_NE(fault.find(row.report), std::string::npos) << fault;
    EXPECT_NE(fault.find("::commit("), std::string::npos) << fault;
  }
}

}  // namespace
