// Shared fixtures of the script tests: a private temporary folder, an event recorder, a
// signing key of the test's own.
#pragma once

#include "bridge/events.hpp"
#include "scripts/delivery.hpp"

#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace veltora::test_support {

// Each instance makes a folder under the system temp directory, named with two random numbers. The
// destructor removes it with everything inside. Copying is deleted so only one owner removes the
// folder.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() / ("veltora-scripts-test-" + std::to_string(random()) +
                                                           std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    // trunc replaces any earlier contents, and binary mode writes bytes such as "\r\n" unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The runner can emit from another thread while the test reads, so both sides lock. events()
// returns a copy taken under the lock.
class RecordingSink final : public bridge::EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };
    void emit(std::string_view name, Json payload) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(name), std::move(payload)});
    }
    std::vector<Event> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

inline std::string base64(std::string_view bytes) {
    // The encoded length counts a terminating NUL, which pop_back then drops from the string.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

class TestSigningKey {
public:
    // sodium_init must succeed before keys are made. Each instance holds a fresh crypto_sign key
    // pair.
    TestSigningKey() {
        if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
        crypto_sign_keypair(m_public, m_secret);
    }
    std::string public_key_base64() const {
        return base64(std::string_view(reinterpret_cast<const char*>(m_public), sizeof m_public));
    }
    std::string sign_base64(std::string_view message) const {
        // The detached signature holds only crypto_sign_BYTES, without the message.
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), m_secret);
        return base64(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
    }

private:
    unsigned char m_public[crypto_sign_PUBLICKEYBYTES];
    unsigned char m_secret[crypto_sign_SECRETKEYBYTES];
};

// Polls until `done` holds or the deadline passes; returns whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    // The condition is checked before the deadline is, so a condition already true returns at
    // once. Otherwise it is polled every 5 ms.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace veltora::test_support
