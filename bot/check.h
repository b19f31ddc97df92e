#pragma once

// quorvel --check: reads config.json in the working directory, verifies the token as a start
// does, and prints the bot's name and the settings in force, the token shown by its bot's id
// only. Run by root in a directory of another user's, it checks as that user, whom the unit runs the
// bot as, and warns of a cafile the unit hides from the bot. Returns the exit status a start would
// end with at that point: 0, 1 or 75.
int checkConfiguration();
