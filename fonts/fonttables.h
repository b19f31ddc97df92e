#pragma once

#include <string>

// Replacement tables of the ReplaceFont fonts: "a".."z" at 0..25, "A".."Z" at 26..51.
extern const std::string fancyrepl[52];
extern const std::string frakturrepl[52];
extern const std::string doublerepl[52];
extern const std::string cursedrepl[52];
extern const std::string monospacere[52];
extern const std::string circlesrepl[52];
extern const std::string boxrepl[52];
extern const std::string ncirclerepl[52];
extern const std::string nboxrepl[52];
extern const std::string widerepl[52];

// The byte's eight bits, most significant first, and a blank.
std::string binaryRule(char c);
