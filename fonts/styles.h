#pragma once

#include <memory>
#include <string>
#include <vector>

#include "font.h"

// The styles the bot can offer, each a font with a title of its own, and the choice of them.

// Every title, in the order "all" offers them: the thirteen of the default, then the others.
const std::vector<std::string>& allStyles();
// The thirteen offered when nothing else is chosen, in their order.
const std::vector<std::string>& defaultStyles();

// The fonts of `titles`, in that order. Throws std::invalid_argument for a title no style has.
std::vector<std::unique_ptr<Font>> makeFonts(const std::vector<std::string>& titles);

// The thirteen fonts in the order the bot offers them by default.
std::vector<std::unique_ptr<Font>> makeCatalogue();
