// A child process that enters the bot's confinement may only do what the running bot needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "sandbox.h"

namespace {

class Confined : public testing::Test {
 protected:
  void SetUp() override {
    testing::FLAGS_gtest_death_test_style = "fast";
    dir = std::filesystem::temp_directory_path() / ("confinement_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "inside.txt") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs `act` confined in the test's directory, then exits with 0.
  void confinedChild(const std::function<void()>& act) const {
    if (::chdir(dir.c_str()) != 0 || !confine()) ::_exit(3);
    act();
    ::_exit(0);
  }

  std::filesystem::path dir;
};

TEST_F(Confined, ForbiddenCallsKillTheProcess) {
  struct Row {
    const char* name;
    std::function<void()> act;
  };
  const Row rows[] = {
      {"open for writing", [] { ::open("new.txt", O_WRONLY | O_CREAT, 0644); }},
      {"open for appending", [] { ::open("inside.txt", O_WRONLY | O_APPEND); }},
      {"open a directory", [] { ::open(".", O_RDONLY | O_DIRECTORY); }},
      {"execve",
       [] {
         char* argv[] = {nullptr};
         ::execve("/bin/true", argv, argv);
       }},
      {"mprotect",
       [] {
         static char page[4096] __attribute__((aligned(4096)));
         ::mprotect(page, sizeof page, PROT_READ);
       }},
      {"kill", [] { ::kill(::getpid(), 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(confinedChild(row.act), testing::KilledBySignal(SIGSYS), "");
  }
}

TEST_F(Confined, ReadingInsideWorksAndNothingOutsideIsVisible) {
  EXPECT_EXIT(confinedChild([] {
                const int inside = ::open("inside.txt", O_RDONLY | O_CLOEXEC);
                const int outside = ::open("/etc/passwd", O_RDONLY);
                const bool hidden = outside == -1 && errno == ENOENT;
                ::_exit(inside >= 0 && hidden ? 0 : 1);
              }),
              testing::ExitedWithCode(0), "");
}

}  // namespace
