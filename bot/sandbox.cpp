#include "sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Log.h"

namespace {

// One allowed system call, with at most one condition on its arguments.
struct Rule {
  int syscall;
  std::optional<scmp_arg_cmp> condition = std::nullopt;
};

constexpr scmp_arg_cmp argumentIs(unsigned arg, scmp_datum_t value) { return {arg, SCMP_CMP_EQ, value, 0}; }

// Read-only opens, with or without O_CLOEXEC and O_NONBLOCK.
constexpr scmp_arg_cmp READ_ONLY_FLAGS = {2, SCMP_CMP_MASKED_EQ, ~scmp_datum_t{O_CLOEXEC | O_NONBLOCK}, O_RDONLY};
#ifdef QUORVEL_SANITIZE
// The same for open(2), whose flags come first.
constexpr scmp_arg_cmp OPEN_READ_ONLY_FLAGS = {1, SCMP_CMP_MASKED_EQ, ~scmp_datum_t{O_CLOEXEC | O_NONBLOCK}, O_RDONLY};
#endif

// What the running bot calls once confined, measured with strace over the end-to-end suite (long
// polls, new connections over HTTP and HTTPS, pauses, signals, the stop), plus the original list.
// Anything else kills the process. Left out on purpose: clone and clone3 (the confined bot starts
// no thread or process, and a new namespace would hand it capabilities over the kernel's network
// and mount code).
const Rule ALLOWED[] = {
    // memory and the C/C++ runtime
    {SCMP_SYS(brk)},
    {SCMP_SYS(exit)},
    {SCMP_SYS(exit_group)},
    {SCMP_SYS(futex)},
    {SCMP_SYS(get_robust_list)},
    {SCMP_SYS(mmap)},
    {SCMP_SYS(munmap)},
    {SCMP_SYS(restart_syscall)},
    {SCMP_SYS(set_robust_list)},
    {SCMP_SYS(uname)},
    // clock reads: without a vDSO clock source (Xen guests, some hypervisors) each is a real call
    {SCMP_SYS(clock_gettime)},
    {SCMP_SYS(gettimeofday)},
    {SCMP_SYS(time)},
    // the HTTPS client: libcurl and OpenSSL
    {SCMP_SYS(connect)},
    {SCMP_SYS(fcntl)},  // libcurl makes new sockets non-blocking
    {SCMP_SYS(getpeername)},
    {SCMP_SYS(getpid)},       // OpenSSL's fork check before random numbers
    {SCMP_SYS(getrandom)},    // OpenSSL reseeds its generator from the kernel hourly
    {SCMP_SYS(getsockname)},  // libcurl notes both ends of a new connection
    {SCMP_SYS(getsockopt)},   // libcurl reads SO_ERROR after a non-blocking connect
    {SCMP_SYS(poll)},
    {SCMP_SYS(recvfrom)},
    {SCMP_SYS(sendto)},
    {SCMP_SYS(setsockopt)},
    // a new connection after the service closed one; IPv4 and IPv6 only, as other families reach
    // the host's Unix sockets, netlink (the kernel's configuration) and raw packets
    {SCMP_SYS(socket), argumentIs(0, AF_INET)},
    {SCMP_SYS(socket), argumentIs(0, AF_INET6)},
    {SCMP_SYS(socketpair)},  // libcurl's wake-up pair: connected to itself, it reaches nothing outside
    // files: reading, and the log writing to descriptors opened before confinement
    {SCMP_SYS(close)},
    {SCMP_SYS(openat), READ_ONLY_FLAGS},
    {SCMP_SYS(preadv)},
    {SCMP_SYS(preadv2)},
    {SCMP_SYS(pwritev)},
    {SCMP_SYS(pwritev2)},
    {SCMP_SYS(read)},
    {SCMP_SYS(readv)},
    {SCMP_SYS(stat)},
    {SCMP_SYS(write)},
    {SCMP_SYS(writev)},
    // signals and the pause between failed polls
    {SCMP_SYS(clock_nanosleep)},
    {SCMP_SYS(rt_sigaction)},
    {SCMP_SYS(rt_sigreturn)},  // returning from the SIGINT/SIGTERM handler
#ifdef QUORVEL_SANITIZE
    // The sanitizers' runtime, in the sanitizer build only (never shipped): measured with strace over the
    // end-to-end tests that build runs and over a report of each kind (a use after free, an overflow, a
    // SIGSEGV, undefined behaviour) put in by hand. Each reaches only the process itself.
    {SCMP_SYS(madvise)},                     // the shadow and allocator memory it maps and releases
    {SCMP_SYS(open), OPEN_READ_ONLY_FLAGS},  // a report looks for /proc/self/maps, which the chroot lacks
    {SCMP_SYS(pipe2)},                       // UBSan's vptr check: memory is readable when a pipe takes it
    {SCMP_SYS(sigaltstack)},                 // at each throw: whether the thread runs on its signal stack
#endif
};

// The ids of the unprivileged user "nobody", for root without a user namespace of its own.
constexpr uid_t NOBODY = 65534;

// Every message of the confinement: the step, then why (the system's text for `savedErrno`, none
// for 0), then advice when there is any.
void report(Log::Level level, std::string_view step, int savedErrno, const char* advice = nullptr) {
  Log::Entry line(level);
  line << step;
  if (savedErrno != 0) line << std::strerror(savedErrno);
  if (advice) line << " (" << advice << ")";
}

bool failed(std::string_view step, int savedErrno) {
  report(Log::FATAL, step, savedErrno);
  return false;
}

// Why unshare(2) refuses a user namespace, and what an administrator can change (user_namespaces(7)).
const char* userNamespaceAdvice(int savedErrno) {
  switch (savedErrno) {
    case EPERM:
      return "refused to this process: by a container's seccomp profile, by the sysctl "
             "kernel.unprivileged_userns_clone=0, by AppArmor (kernel.apparmor_restrict_unprivileged_userns), "
             "or because the process already runs in a chroot; without a user namespace the chroot needs root";
    case ENOSPC:
    case EUSERS:
      return "the limit of user namespaces is reached; the sysctl user.max_user_namespaces=0 turns them off";
    case EINVAL:
      return "the process has a second thread, or the kernel was built without user namespaces";
    default:
      return nullptr;
  }
}

// True when the process has user and mount namespaces of its own.
bool enterNamespaces() {
  // A fresh user namespace makes chroot possible without privileges (user_namespaces(7)).
  const bool entered = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
  if (!entered) {
    const int savedErrno = errno;
    report(Log::WARN, "unsahre(NEWUSER|NEWNS) failed: ", savedErrno, userNamespaceAdvice(savedErrno));
  }
  report(Log::INFO, "new userid: " + std::to_string(getuid()), 0);
  return entered;
}

bool changeRoot() {
  if (chroot("./") == -1) return failed("chroot failed ", errno);
  return true;
}

// A new user namespace starts with a full bounding set, and root outside one has it too: it caps
// what an execve could ever grant (capabilities(7)). Dropped capability by capability up to the last
// one the kernel knows, where PR_CAPBSET_READ fails; dropping needs CAP_SETPCAP, so this comes
// before the ids and the capabilities go.
bool dropBoundingSet() {
  for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == -1) {
      const int savedErrno = errno;
      return failed("could not drop capability " + std::to_string(cap) + " from the bounding set: ", savedErrno);
    }
  return true;
}

// Root outside a namespace of its own (a container refusing user namespaces, a second thread)
// would keep every capability in the chroot; as nobody it keeps none (capabilities(7), "Effect of
// user ID changes"). Groups first: setgroups needs the privilege that setuid gives up.
bool dropRoot() {
  if (setgroups(0, nullptr) == -1) return failed("could not drop root: setgroups failed: ", errno);
  if (setgid(NOBODY) == -1) return failed("could not drop root: setgid(65534) failed: ", errno);
  if (setuid(NOBODY) == -1) return failed("could not drop root: setuid(65534) failed: ", errno);
  report(Log::INFO, "no user namespace: running as userid 65534 and groupid 65534", 0);
  return true;
}

// In its own user namespace the process holds every capability over what that namespace owns (its
// mounts among them) until it gives them up; then the filter is not the only wall. Empty permitted
// and inheritable sets empty the ambient set too (capset(2), capabilities(7)), as bubblewrap does.
bool dropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capset, &header, none) == -1)
    return failed("could not drop the capabilities: capset failed: ", errno);
  return true;
}

bool loadSyscallFilter(int acceptingOn) {
#ifdef QUORVEL_SECCOMP_LOG
  // Development only: log forbidden calls to the kernel's audit log instead of killing.
  const uint32_t defaultAction = SCMP_ACT_LOG;
#else
  const uint32_t defaultAction = SCMP_ACT_KILL_PROCESS;
#endif
  std::unique_ptr<void, decltype(&seccomp_release)> ctx(seccomp_init(defaultAction), seccomp_release);
  if (!ctx) return failed("init seccmp failed", 0);
  for (const Rule& rule : ALLOWED) {
    const int rc = rule.condition ? seccomp_rule_add(ctx.get(), SCMP_ACT_ALLOW, rule.syscall, 1, *rule.condition)
                                  : seccomp_rule_add(ctx.get(), SCMP_ACT_ALLOW, rule.syscall, 0);
    if (rc != 0)
      return failed("could not add the seccomp rule for system call " + std::to_string(rule.syscall) + ": ", -rc);
  }
  // The webhook's deliveries: connections taken from the socket opened for them before the confinement,
  // the only listening socket there is (bind and listen stay forbidden). The accepted connections are
  // read and written with the calls above; accept4 makes them non-blocking without fcntl.
  if (acceptingOn >= 0) {
    const scmp_arg_cmp listener = argumentIs(0, static_cast<scmp_datum_t>(acceptingOn));
    if (const int rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ALLOW, SCMP_SYS(accept4), 1, listener); rc != 0)
      return failed("could not add the seccomp rule for accept4: ", -rc);
  }
  // libseccomp returns the error negated.
  if (const int rc = seccomp_load(ctx.get()); rc != 0) return failed("could not load seccomp ", -rc);
  return true;
}

}  // namespace

bool confine(int acceptingOn) {
  // Log times keep the zone they had: the zone files are gone once the root has changed.
  tzset();
  const bool ownUserNamespace = enterNamespaces();
  if (!changeRoot()) return false;
  if (!dropBoundingSet()) return false;
  if (!ownUserNamespace && geteuid() == 0 && !dropRoot()) return false;
  return dropCapabilities() && loadSyscallFilter(acceptingOn);
}
