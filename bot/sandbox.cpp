#include "sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "Log.h"

namespace {

// What the running bot calls once confined, measured with strace over the end-to-end suite (long
// polls, new connections over HTTP and HTTPS, pauses, signals, the stop), plus the original list.
// Anything else kills the process.
const int ALLOWED[] = {
    // memory and the C/C++ runtime
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(futex), SCMP_SYS(set_robust_list),
    SCMP_SYS(get_robust_list), SCMP_SYS(clone), SCMP_SYS(uname), SCMP_SYS(restart_syscall), SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    // the HTTPS client: libcurl and OpenSSL
    SCMP_SYS(socket),  // a new connection after the service closed one
    SCMP_SYS(socketpair), SCMP_SYS(connect),
    SCMP_SYS(fcntl),  // libcurl makes new sockets non-blocking
    SCMP_SYS(setsockopt),
    SCMP_SYS(getsockopt),   // libcurl reads SO_ERROR after a non-blocking connect
    SCMP_SYS(getsockname),  // libcurl notes both ends of a new connection
    SCMP_SYS(getpeername), SCMP_SYS(poll),
    SCMP_SYS(sendto),     // send() on the connection
    SCMP_SYS(recvfrom),   // recv() on the connection
    SCMP_SYS(getpid),     // OpenSSL's fork check before random numbers
    SCMP_SYS(getrandom),  // OpenSSL reseeds its generator from the kernel hourly, beyond the suite's minutes
    // files: the log writes to descriptors opened before confinement
    SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(preadv), SCMP_SYS(pwritev),
    SCMP_SYS(preadv2), SCMP_SYS(pwritev2), SCMP_SYS(stat), SCMP_SYS(close),
    // signals and the pause between failed polls
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigreturn),     // returning from the SIGINT/SIGTERM handler
    SCMP_SYS(clock_nanosleep),  // the pause between failed polls
};

void logErrno(Log::LeveledSink sink, const char* what, int savedErrno) { sink << what << std::strerror(savedErrno); }

void enterNamespaces() {
  // A fresh user namespace makes chroot possible without privileges (user_namespaces(7)).
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == -1) logErrno(Log::warn, "unsahre(NEWUSER|NEWNS) failed: ", errno);
  Log::info << "new userid: " << static_cast<unsigned>(getuid());
}

bool changeRoot() {
  if (chroot("./") == -1) {
    logErrno(Log::fatal, "chroot failed ", errno);
    return false;
  }
  return true;
}

bool loadSyscallFilter() {
#ifdef QUORVEL_SECCOMP_LOG
  // Development only: log forbidden calls to the kernel's audit log instead of killing.
  const uint32_t defaultAction = SCMP_ACT_LOG;
#else
  const uint32_t defaultAction = SCMP_ACT_KILL_PROCESS;
#endif
  std::unique_ptr<void, decltype(&seccomp_release)> ctx(seccomp_init(defaultAction), seccomp_release);
  if (!ctx) {
    Log::fatal << "init seccmp failed";
    return false;
  }
  for (const int syscall : ALLOWED) seccomp_rule_add(ctx.get(), SCMP_ACT_ALLOW, syscall, 0);
  // Files may still be opened for reading only, with or without O_CLOEXEC and O_NONBLOCK.
  seccomp_rule_add(ctx.get(), SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                   SCMP_A2(SCMP_CMP_MASKED_EQ, ~static_cast<scmp_datum_t>(O_CLOEXEC | O_NONBLOCK), O_RDONLY));
  if (const int rc = seccomp_load(ctx.get()); rc != 0) {
    Log::fatal << "could not load seccomp " << std::strerror(-rc);
    return false;
  }
  return true;
}

}  // namespace

bool confine() {
  // Log times keep the zone they had: the zone files are gone once the root has changed.
  tzset();
  enterNamespaces();
  return changeRoot() && loadSyscallFilter();
}
