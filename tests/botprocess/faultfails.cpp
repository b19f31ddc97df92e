// In the tests, a fault a bot process showed fails the test that ran it.
#include <gtest/gtest.h>

#include "botprocess.h"

namespace {

const bool installed = [] {
  BotProcess::faultSeen = [](const std::string& description) { ADD_FAILURE() << description; };
  return true;
}();

}  // namespace
