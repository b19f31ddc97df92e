// A caller's macros named like the levels (-DDEBUG is a common define) must not break the header,
// and must be the caller's again after it. First in the unity build, so that the header is read
// here for the first time, under the macros; they are gone again at the end of the file.
#include <gtest/gtest.h>

#define OFF "off"
#define FATAL 5
#define ERROR 0
#define WARN "the caller's"
#define NOTE note
#define INFO 4
#define DEBUG 1
#define TRACE 2.0
#include "Log.h"

static_assert(FATAL == 5 && ERROR == 0 && INFO == 4 && DEBUG == 1 && TRACE == 2.0, "the caller's macros are restored");
static_assert(sizeof(OFF) == 4, "the caller's macros are restored");

namespace {

TEST(LogHeader, CompilesUnderTheCallersLevelMacrosAndStillLogs) {
  Log::init();
  Log::setConsoleLogLevel(static_cast<Log::Level>(7));  // TRACE, a name that is the caller's macro here
  testing::internal::CaptureStdout();
  Log::debug << WARN;
  const std::string out = testing::internal::GetCapturedStdout();
  Log::stop();
  EXPECT_TRUE(out.ends_with("[DEBUG] the caller's\n")) << out;
}

}  // namespace

#undef OFF
#undef FATAL
#undef ERROR
#undef WARN
#undef NOTE
#undef INFO
#undef DEBUG
#undef TRACE
