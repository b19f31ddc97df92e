// A caller's macros named like the levels (-DDEBUG is a common define) must not break the header,
// and must be the caller's again after it.
#define DEBUG 1
#define ERROR 0
#define WARN "the caller's"
#include "Log.h"

#include <gtest/gtest.h>

static_assert(DEBUG == 1 && ERROR == 0, "the caller's macros are restored");

namespace {

TEST(LogHeader, CompilesUnderTheCallersLevelMacrosAndStillLogs) {
  Log::init();
  Log::setConsoleLogLevel(Log::TRACE);
  testing::internal::CaptureStdout();
  Log::debug << WARN;
  const std::string out = testing::internal::GetCapturedStdout();
  Log::stop();
  EXPECT_TRUE(out.ends_with("[DEBUG] the caller's\n")) << out;
}

}  // namespace
