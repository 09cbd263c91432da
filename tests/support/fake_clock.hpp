// A clock that moves only when a test says so.
#pragma once

#include "core/time.hpp"

namespace veltora::test_support {

class FakeClock final : public Clock {
public:
    // Both clocks stand still until advance moves them, and advance always moves both by the same
    // amount.
    UtcInstant wall = {1'800'000'000, 0};
    std::chrono::steady_clock::time_point monotonic{};

    UtcInstant wall_now() const override { return wall; }
    std::chrono::steady_clock::time_point monotonic_now() const override { return monotonic; }

    // Carries whole seconds out of the nanosecond field. For example, nanos 900'000'000 plus 250
    // ms gives 1'150'000'000, so seconds rises by 1 and nanos becomes 150'000'000.
    void advance(std::chrono::nanoseconds by) {
        monotonic += by;
        const auto ns = static_cast<std::int64_t>(wall.nanos) + by.count();
        wall.seconds += ns / 1'000'000'000;
        wall.nanos = static_cast<std::uint32_t>(ns % 1'000'000'000);
    }
};

}  // namespace veltora::test_support
