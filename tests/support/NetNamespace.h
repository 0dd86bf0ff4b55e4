#pragma once

#include <initializer_list>

namespace nicfw::test {

// Moves this (single-threaded) test process into a fresh network namespace
// that holds only loopback, and back when it goes out of scope. Sockets
// opened meanwhile stay in the new namespace; nothing they send can leave it.
// Needs root; Ok() tells whether it worked.
class ScopedNetNamespace {
public:
    ScopedNetNamespace();
    ScopedNetNamespace(const ScopedNetNamespace&) = delete;
    ScopedNetNamespace& operator=(const ScopedNetNamespace&) = delete;
    ~ScopedNetNamespace();
    bool Ok() const { return ok_; }

private:
    int original_ = -1;
    bool ok_ = false;
};

// Skips the calling test when the namespace could not be made.
#define NICFW_REQUIRE_NETNS(ns)                                                   \
    do {                                                                          \
        if (!(ns).Ok())                                                           \
            GTEST_SKIP() << "needs root to make a private network namespace";    \
    } while (0)

// Runs `ip ARGS...` without a shell, in this process's namespace; true when
// it exited with 0.
bool RunIp(std::initializer_list<const char*> args);

// Number of open descriptors of this process.
int CountOpenFds();

} // namespace nicfw::test
