// Waiting in tests for what another process or thread does: polling, with a time limit.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kasseta::test {

// Polls `done` every few milliseconds until it holds or `timeout` has passed.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kasseta::test
