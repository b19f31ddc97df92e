// The sanitizers' runtime in a process confined as the bot is: each kind of fault is reported with the
// status of its own, not killed by the filter on the way, and the harness hands the report on with its
// frames resolved; so is a call the filter forbids, and no signal the test sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "botprocess.h"

namespace {

// What the processes' ends handed on; here the faults are what is asked for, not failures.
std::string handedOn;

TEST(SanitizedConfinement, EachKindOfFaultIsReportedAndNoneIsKilledByTheFilter) {
  BotProcess::faultSeen = [](const std::string& description) { handedOn += description; };
  struct Row {
    const char* fault;
    const char* handed;  // what the end hands on; "": nothing
    int status = QUORVEL_SANITIZER_STATUS;
    int killedBy = 0;  // the signal that ends it instead of a status
  } rows[] = {
      {"", "", 0},
      {"use after free", "ERROR: AddressSanitizer: heap-use-after-free"},
      {"overflow", "ERROR: AddressSanitizer: heap-buffer-overflow"},
      {"use after return", "ERROR: AddressSanitizer: stack-use-after-return"},
      {"wild write", "ERROR: AddressSanitizer: SEGV on unknown address"},
      {"signed overflow", "runtime error: signed integer overflow"},
      {"wrong downcast", "runtime error: downcast of address"},
      {"forbidden call", "killed by signal 31 (Bad system call): a system call its filter forbids", 0, SIGSYS},
      {"sleep", "", 0, SIGTERM},  // the signal the test sends is no fault
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    BotProcess::Settings settings{
        "1:token", "http://127.0.0.1:1/bot", "", {"PATH=/usr/bin:/bin", std::string("QUORVEL_FAULT=") + row.fault}};
    settings.binary = QUORVEL_CONFINED_FAULT;
    handedOn.clear();
    {
      BotProcess process(settings);
      process.start();
      if (row.killedBy == SIGTERM) process.signal(SIGTERM);
      const auto status = process.waitForExit(std::chrono::seconds(20));
      ASSERT_TRUE(status.has_value());
      if (row.killedBy)
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == row.killedBy) << *status << "\n" << process.console();
      else
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == row.status) << *status << "\n" << process.console();
    }
    if (!*row.handed) {
      EXPECT_EQ(handedOn, "");
      continue;
    }
    EXPECT_NE(handedOn.find(row.handed), std::string::npos) << handedOn;
    if (row.status == QUORVEL_SANITIZER_STATUS)
      EXPECT_NE(handedOn.find("::commit("), std::string::npos) << handedOn;  // resolved outside
  }
}

}  // namespace
