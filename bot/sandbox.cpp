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

struct Rule {
  int syscall;
  const char* why;
};

// Everything the running bot calls once confined, measured with strace over the end-to-end suite
// (long polls, new connections, HTTPS, signals, pauses). Anything else kills the process.
const Rule ALLOWED[] = {
    // memory and the C/C++ runtime
    {SCMP_SYS(brk), "malloc"},
    {SCMP_SYS(mmap), "malloc of large blocks"},
    {SCMP_SYS(munmap), "free of large blocks"},
    {SCMP_SYS(mremap), "realloc of large blocks"},
    {SCMP_SYS(madvise), "malloc trimming"},
    {SCMP_SYS(futex), "locks inside libstdc++, OpenSSL and libcurl"},
    {SCMP_SYS(set_robust_list), nullptr},
    {SCMP_SYS(get_robust_list), nullptr},
    {SCMP_SYS(getrandom), "OpenSSL's random numbers for TLS"},
    {SCMP_SYS(uname), nullptr},
    {SCMP_SYS(restart_syscall), nullptr},
    {SCMP_SYS(exit), nullptr},
    {SCMP_SYS(exit_group), nullptr},
    // the HTTPS client's network stack
    {SCMP_SYS(socket), "new connections after the service closed one"},
    {SCMP_SYS(socketpair), nullptr},
    {SCMP_SYS(connect), nullptr},
    {SCMP_SYS(getsockname), "libcurl records the local address of a new connection"},
    {SCMP_SYS(getpeername), nullptr},
    {SCMP_SYS(getsockopt), "libcurl checks SO_ERROR after a non-blocking connect"},
    {SCMP_SYS(setsockopt), "TCP keep-alive and TCP_NODELAY"},
    {SCMP_SYS(fcntl), "non-blocking sockets"},
    {SCMP_SYS(ioctl), nullptr},
    {SCMP_SYS(poll), "libcurl waits on its sockets"},
    {SCMP_SYS(ppoll), nullptr},
    {SCMP_SYS(sendto), "send() on sockets"},
    {SCMP_SYS(recvfrom), "recv() on sockets"},
    {SCMP_SYS(sendmsg), nullptr},
    {SCMP_SYS(recvmsg), nullptr},
    {SCMP_SYS(shutdown), nullptr},
    {SCMP_SYS(close), nullptr},
    // files: the log writes to descriptors opened before confinement
    {SCMP_SYS(read), nullptr},
    {SCMP_SYS(write), nullptr},
    {SCMP_SYS(readv), nullptr},
    {SCMP_SYS(writev), nullptr},
    {SCMP_SYS(preadv), nullptr},
    {SCMP_SYS(pwritev), nullptr},
    {SCMP_SYS(preadv2), nullptr},
    {SCMP_SYS(pwritev2), nullptr},
    {SCMP_SYS(lseek), nullptr},
    {SCMP_SYS(stat), nullptr},
    {SCMP_SYS(fstat), nullptr},
    {SCMP_SYS(newfstatat), "fstat() in glibc 2.36"},
    // signals and the pause between failed polls
    {SCMP_SYS(rt_sigaction), nullptr},
    {SCMP_SYS(rt_sigprocmask), nullptr},
    {SCMP_SYS(rt_sigreturn), "returning from the SIGINT/SIGTERM handler"},
    {SCMP_SYS(clock_nanosleep), "the pause between failed polls"},
    {SCMP_SYS(nanosleep), nullptr},
    {SCMP_SYS(clock_gettime), "when the vDSO is not used"},
    {SCMP_SYS(gettimeofday), nullptr},
    {SCMP_SYS(getpid), nullptr},
    {SCMP_SYS(clone), nullptr},
};

void logErrno(Log::LeveledSink sink, const char* what, int savedErrno) { sink << what << std::strerror(savedErrno); }

bool enterNamespaces() {
  // A fresh user namespace makes chroot possible without privileges (user_namespaces(7)).
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == -1) logErrno(Log::warn, "unsahre(NEWUSER|NEWNS) failed: ", errno);
  Log::info << "new userid: " << static_cast<unsigned>(getuid());
  return true;
}

bool changeRoot() {
  if (chroot("./") == -1) {
    logErrno(Log::fatal, "chroot failed ", errno);
    return false;
  }
  return true;
}

bool loadSyscallFilter() {
  std::unique_ptr<void, decltype(&seccomp_release)> ctx(seccomp_init(SCMP_ACT_KILL_PROCESS), seccomp_release);
  if (!ctx) {
    Log::fatal << "init seccmp failed";
    return false;
  }
  for (const Rule& rule : ALLOWED) seccomp_rule_add(ctx.get(), SCMP_ACT_ALLOW, rule.syscall, 0);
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
  return enterNamespaces() && changeRoot() && loadSyscallFilter();
}
