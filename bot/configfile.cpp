#include "configfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string notRegular(const std::string& path, mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : nullptr;
  return path + " is " + (kind ? std::string(kind) + ", not a regular file" : "not a regular file");
}

}  // namespace

std::string configText(const std::string& path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    const int error = errno;
    // A socket can't be opened at all: what it is says more than ENXIO.
    if (struct stat info {}; ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      throw ConfigError(notRegular(path, info.st_mode));
    throw ConfigError("can't open " + path + ": " + std::strerror(error));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) throw ConfigError("can't read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw ConfigError(notRegular(path, info.st_mode));
  // One byte more than the limit, to see a file past it; no more is read.
  std::string text(MAX_CONFIG_BYTES + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ConfigError("can't read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > MAX_CONFIG_BYTES)
    throw ConfigError(path + " is larger than " + std::to_string(MAX_CONFIG_BYTES / 1024 / 1024) + " MiB");
  text.resize(got);
  return text;
}
