#pragma once

#include "Log.h"

// True when standard error or standard output is the stream that $JOURNAL_STREAM names
// ("device:inode", set by systemd for a service whose output goes to its journal: standard error's
// when both go there on streams of their own).
bool consoleIsJournal();

// The console's lowest level when config.json names none: INFO in the journal, so that the line
// per answer stays out of it unless asked for; every level anywhere else.
Log::Level defaultConsoleLevel(bool journal);

// The console of a start: at its default level, each line its priority and text in the journal,
// colours only on a terminal, and never waiting for a console that does not take its lines.
void setUpConsole(bool journal);
