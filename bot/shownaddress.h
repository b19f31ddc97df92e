#pragma once

#include <string>

// An address as the bot shows it: without the user name and password it may hold (said in a
// note after it), and with the token, where it appears (a webhook's secret path), as "<token>".
std::string shownAddress(const std::string& address, const std::string& token = "");
