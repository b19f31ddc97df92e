// Confines itself as the bot does in its working directory, throws and catches an exception there, then
// commits the fault QUORVEL_FAULT names (or makes a call the filter forbids, or sleeps until a signal
// ends it); exits 0 when it survived that.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Log.h"
#include "sandbox.h"

namespace {

struct Base {
  virtual ~Base() = default;
};
struct Other : Base {};
struct Derived : Base {
  int value = 0;
};

// The address of a local whose frame is gone once it returns.
__attribute__((noinline)) int* frameGone() {
  int local = 1;
  int* volatile escaped = &local;
  return escaped;
}

__attribute__((noinline)) void commit(const std::string& fault) {
  if (fault == "use after free") {
    auto* freed = new std::string(64, 'x');
    delete freed;
    volatile char c = (*freed)[1];
    (void)c;
  } else if (fault == "overflow") {
    auto* bytes = new char[8];
    volatile char c = bytes[8 + fault.size() % 2];
    (void)c;
    delete[] bytes;
  } else if (fault == "use after return") {
    volatile int v = *frameGone();
    (void)v;
  } else if (fault == "wild write") {
    int* volatile wild = reinterpret_cast<int*>(uintptr_t{64});
    *wild = 1;
  } else if (fault == "signed overflow") {
    volatile int most = 2147483647;
    volatile int sum = most + static_cast<int>(fault.size());
    (void)sum;
  } else if (fault == "forbidden call") {
    ::kill(::getpid(), 0);
  } else if (fault == "sleep") {
    for (;;) ::sleep(1);
  } else if (fault == "wrong downcast") {
    Base* other = new Other;
    volatile int v = static_cast<Derived*>(other)->value;
    (void)v;
    delete other;
  }
}

}  // namespace

int main() {
  Log::init();
  const char* fault = std::getenv("QUORVEL_FAULT");
  if (!fault || !confine()) return 3;
  try {
    throw std::runtime_error("caught");
  } catch (const std::exception&) {
  }
  commit(fault);
  return 0;
}
