#pragma once

#include <cstdint>

namespace nicfw {

// The socket library's start-up and clean-up. Versions are 16-bit words, low
// byte major, high byte minor (1.1 = 0x0101).
class SocketLibrary {
public:
    virtual ~SocketLibrary() = default;
    // 0 when started; `offered` then holds the version the library offers.
    virtual int Startup(std::uint16_t requested, std::uint16_t& offered) = 0;
    virtual void Cleanup() = 0;
};

inline constexpr std::uint16_t kSocketVersion11 = 0x0101;

// BSD sockets need no start-up; they behave like a 1.1 library.
class PosixSocketLibrary final : public SocketLibrary {
public:
    int Startup(std::uint16_t requested, std::uint16_t& offered) override;
    void Cleanup() override {}
};

} // namespace nicfw
