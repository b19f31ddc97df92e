#include "console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

bool standardOutputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  char rest = 0;
  if (!stream || std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat out {};
  return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == device && out.st_ino == inode;
}

Log::Level defaultConsoleLevel(bool journal) { return journal ? Log::INFO : Log::TRACE; }

void setUpConsole(bool journal) {
  Log::setConsoleLogLevel(defaultConsoleLevel(journal));
  Log::setPriorityPrefixes(journal);
  Log::setColoredOutput(isatty(STDOUT_FILENO) && isatty(STDERR_FILENO));  // no escape bytes in a journal or a file
  // A console nobody reads (a full pipe) must hold neither the loop nor a stop.
  Log::setConsoleNonBlocking();
}
