/*
 * Replaces each ASCII letter with a string from a table and copies every other byte, so UTF-8
 * sequences pass unchanged.
 */
#include "replacefont.h"

// Only the pointer is kept: the table must outlive the font and hold 52 strings, a to z and then A
// to Z.
ReplaceFont::ReplaceFont(const std::string& name, const std::string* table) : name(name), table(table) {}

void ReplaceFont::applyFont(const std::string& text, std::string& out) const {
    out.reserve(text.size() * 2);
    for (const char c : text) {
        if (c >= 'a' && c <= 'z')
            out.append(table[c - 'a']);
        else if (c >= 'A' && c <= 'Z')
            out.append(table[26 + (c - 'A')]);
        else
            out.push_back(c);
    }
}

const std::string& ReplaceFont::getName() const {
    return name;
}

bool ReplaceFont::canApply(const std::string&) const {
    return true;
}
