#pragma once

// quorvel --check: reads config.json in the working directory, verifies the token as a start
// does, and prints the bot's name and the settings in force, the token shown by its bot's id
// only. Returns the exit status a start would end with at that point: 0, 1 or 75.
int checkConfiguration();
