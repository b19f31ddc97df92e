// The bot's confinement: a child process that enters it may only do what the running bot needs; the
// real binary shows it and keeps working in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "Log.h"
#include "common/client.h"
#include "runningbot.h"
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

  std::filesystem::path dir;

 public:
  // Runs `act` confined in the test's directory, then exits with 0; exits with 3 when confine() fails.
  void confinedChild(const std::function<void()>& act) const {
    if (::chdir(dir.c_str()) != 0 || !confine()) ::_exit(3);
    act();
    ::_exit(0);
  }
};

TEST_F(Confined, OnlyTheCallsTheBotNeedsSurvive) {
  struct Row {
    const char* name;
    bool allowed;
    std::function<void()> act;
  };
  const Row rows[] = {
      {"open for writing", false, [] { ::open("new.txt", O_WRONLY | O_CREAT, 0644); }},
      {"open for appending", false, [] { ::open("inside.txt", O_WRONLY | O_APPEND); }},
      {"open a directory", false, [] { ::open(".", O_RDONLY | O_DIRECTORY); }},
      {"execve", false,
       [] {
         char* argv[] = {nullptr};
         ::execve("/bin/true", argv, argv);
       }},
      {"mprotect", false,
       [] {
         static char page[4096] __attribute__((aligned(4096)));
         ::mprotect(page, sizeof page, PROT_READ);
       }},
      {"kill", false, [] { ::kill(::getpid(), 0); }},
      // Only the families of the service's addresses: no host Unix sockets, netlink or raw packets.
      {"socket AF_INET", true, [] { ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }},
      {"socket AF_INET6", true, [] { ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0); }},
      {"socket AF_UNIX", false, [] { ::socket(AF_UNIX, SOCK_STREAM, 0); }},
      {"socket AF_NETLINK", false, [] { ::socket(AF_NETLINK, SOCK_RAW, 0); }},
      {"socket AF_PACKET", false, [] { ::socket(AF_PACKET, SOCK_RAW, 0); }},
      // A new network namespace would give the process CAP_NET_ADMIN over nf_tables.
      {"clone CLONE_NEWNET", false, [] { ::syscall(SYS_clone, CLONE_NEWNET | SIGCHLD, 0, 0, 0, 0); }},
      {"unshare CLONE_NEWNET", false, [] { ::unshare(CLONE_NEWNET); }},
      {"fork", false, [] { ::fork(); }},
      // Where the clock source has no vDSO, every clock read is a real system call.
      {"clock_gettime", true,
       [] {
         timespec now{};
         ::syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
       }},
      {"gettimeofday", true,
       [] {
         timeval now{};
         ::syscall(SYS_gettimeofday, &now, nullptr);
       }},
      {"time", true, [] { ::syscall(SYS_time, nullptr); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.allowed)
      EXPECT_EXIT(confinedChild(row.act), testing::ExitedWithCode(0), "");
    else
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

// Takes away the privilege to change ids, as a container's capability set might.
bool dropSetIdCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_SETUID, CAP_SETGID}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Confines a process with a second thread, so that unshare fails with EINVAL. That thread is not
// under the filter, which binds only the thread that loads it, so it can still read the ids the
// whole process ended with: exits 0 when they are nobody's.
void confineWithSecondThread(const Confined& test) {
  ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the death test reads standard error only
  Log::init();
  std::promise<void> confined;
  std::thread observer([done = confined.get_future()] {
    done.wait();
    gid_t groups[1];
    const bool nobody = ::getuid() == 65534 && ::geteuid() == 65534 && ::getgid() == 65534 && ::getegid() == 65534 &&
                        ::getgroups(1, groups) == 0;
    ::_exit(nobody ? 0 : 1);
  });
  test.confinedChild([&] {
    confined.set_value();
    observer.join();
  });
}

// Root whose unshare fails (a container refusing user namespaces, a second thread) must not stay
// root in the chroot: it ends as uid/gid 65534 without groups, or stops with a FATAL line.
TEST_F(Confined, RootWithoutAUserNamespaceBecomesNobodyOrStops) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_EXIT(
      confineWithSecondThread(*this), testing::ExitedWithCode(0),
      "unsahre.*Invalid argument \\(the process has a second thread.*running as userid 65534 and groupid 65534");
  EXPECT_EXIT(
      {
        if (!dropSetIdCapabilities()) ::_exit(4);
        confineWithSecondThread(*this);
      },
      testing::ExitedWithCode(3), "FATAL.*could not drop root: setgroups failed: Operation not permitted");
}

// A refused user namespace names what refuses it. A process already in a chroot gets EPERM from
// unshare (unshare(2)), as one under a container's seccomp profile does.
TEST_F(Confined, ARefusedUserNamespaceSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to chroot";
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the death test reads standard error only
        Log::init();
        if (::chroot(dir.c_str()) != 0 || ::chdir("/") != 0 || !confine()) ::_exit(3);
        ::_exit(0);
      },
      testing::ExitedWithCode(0),
      "WARN.*unsahre\\(NEWUSER\\|NEWNS\\) failed: Operation not permitted \\(refused to this process:.*chroot");
}

}  // namespace

namespace {

// The capability sets of /proc/<pid>/status that are not empty, as their lines. In its own user
// namespace the bot starts with all of them full; the filter must not be its only wall.
std::string capabilitiesLeft(const std::string& status) {
  std::string left;
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
    std::smatch line;
    if (!std::regex_search(status, line, std::regex(std::string(set) + ":\t([0-9a-f]+)\n")))
      left += std::string(set) + " missing\n";
    else if (line[1].str().find_first_not_of('0') != std::string::npos)
      left += line.str();
  }
  return left;
}

TEST(Confinement, IsVisibleInProc) {
  Bot bot;
  bot.start();
  const std::string status = bot.process->procStatus();
  EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;
  EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
  EXPECT_EQ(capabilitiesLeft(status), "");
  const std::string proc = "/proc/" + std::to_string(bot.process->pid());
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/root"), bot.process->dir());
  for (const char* ns : {"/ns/user", "/ns/mnt"})
    EXPECT_NE(std::filesystem::read_symlink(proc + ns), std::filesystem::read_symlink(std::string("/proc/self") + ns))
        << ns;
  const std::string console = bot.process->console();
  EXPECT_NE(console.find("[INFO ] new userid: 65534"), std::string::npos) << console;
  bot.stop();
}

// Log times keep the zone they had before the zone files went out of sight.
TEST(Confinement, LogTimesKeepTheirZone) {
  Bot bot(false, {"PATH=/usr/bin:/bin", "TZ=Asia/Tokyo"});
  bot.start();
  bot.stop();
  const std::string console = bot.process->console();
  std::smatch stamp;
  const std::string last = console.substr(console.rfind("[20"));
  ASSERT_TRUE(
      std::regex_search(last, stamp, std::regex(R"(\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\]\[INFO \] signalHandler)")));
  std::tm logged{};
  strptime(stamp[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &logged);
  const std::time_t tokyoAsUtc = timegm(&logged) - 9 * 3600;  // Tokyo keeps UTC+9 all year
  EXPECT_LT(std::abs(std::difftime(std::time(nullptr), tokyoAsUtc)), 120.0) << last;
}

}  // namespace

namespace {

// A confined process has no name resolver: it connects to the addresses it resolved before. In a
// child whose /etc/hosts names the test host, with libcurl told to forget names at once and a new
// connection for every request, the request after confinement needs the kept addresses. Fails if
// keepResolvedAddresses pins nothing: libcurl then looks the name up inside the chroot, which has no
// /etc/hosts (or is killed starting its resolver thread).
TEST(Confinement, ANamedHostIsReachedThroughTheAddressesResolvedBeforehand) {
  testsupport::LogCapture log;
  emulator::BotApi api;
  api.start();
  api.setCloseEvery(1);
  const auto dir = std::filesystem::path(testing::TempDir()) / ("resolve_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "root");
  std::ofstream(dir / "hosts") << "127.0.0.1 quorvel-api.test\n";
  const auto status = testsupport::inPrivateHosts(
      dir / "hosts",
      [&] {
        TelegramAPI::Manager manager(api.token(), "http://quorvel-api.test:" + std::to_string(api.port()) + "/bot");
        TelegramAPI::ManagerTestAccess::forgetNamesAtOnce(manager);
        manager.keepResolvedAddresses();
        if (::chdir((dir / "root").c_str()) != 0 || !confine()) return 2;
        TelegramAPI::json result;
        return TelegramAPI::ManagerTestAccess::request(manager, "getMe", result, "", false) ? 0 : 1;
      },
      WAIT);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(status.has_value()) << "the child still ran";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "wait status " << *status << " (exit 1: the request failed, 2: confinement failed)";
  EXPECT_EQ(api.count("getMe"), 2u);
}

}  // namespace

namespace {

bool canExecuteAs(int uid, const char* path) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::setgid(uid) == 0 && ::setuid(uid) == 0 && ::access(path, X_OK) == 0 ? 0 : 1);
  const auto status = testsupport::waitForChild(child, WAIT);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Operators run it as an ordinary user: the user namespace is what makes the chroot possible.
TEST(Confinement, WorksForAnUnprivilegedUser) {
  constexpr int NOBODY = 65534;
  if (::getuid() != 0) GTEST_SKIP() << "needs root to become another user";
  if (!canExecuteAs(NOBODY, QUORVEL_BINARY)) GTEST_SKIP() << "the build directory is closed to other users";
  Bot bot;
  bot.process = std::make_unique<BotProcess>(
      BotProcess::Settings{bot.api.token(), bot.api.baseUrl(), "", baseEnv(), false, NOBODY});
  bot.start();
  bot.api.queueMessage("/start");
  EXPECT_TRUE(bot.api.waitFor("sendMessage", 1, WAIT)) << bot.process->console();
  EXPECT_NE(bot.process->procStatus().find("Seccomp:\t2"), std::string::npos);
  EXPECT_EQ(capabilitiesLeft(bot.process->procStatus()), "");
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(bot.process->pid()) + "/root"), bot.process->dir());
  bot.stop();
  EXPECT_NE(bot.process->console().find("userid: 65534"), std::string::npos);
}

}  // namespace
