#include "console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

bool consoleIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  char rest = 0;
  if (!stream || std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  for (const int descriptor : {STDERR_FILENO, STDOUT_FILENO}) {
    struct stat named {};
    if (fstat(descriptor, &named) == 0 && named.st_dev == device && named.st_ino == inode) return true;
  }
  return false;
}

Log::Level defaultConsoleLevel(bool journal) { return journal ? Log::INFO : Log::TRACE; }

void setUpConsole(bool journal) {
  Log::setConsoleLogLevel(defaultConsoleLevel(journal));
  Log::setPriorityPrefixes(journal);
  Log::setColoredOutput(isatty(STDOUT_FILENO) && isatty(STDERR_FILENO));  // no escape bytes in a journal or a file
  // A console nobody reads (a full pipe) must hold neither the loop nor a stop.
  Log::setConsoleNonBlocking();
}
