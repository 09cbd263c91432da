// Puts a folder first on PATH for the life of a test.
#pragma once

#include <cstdlib>
#include <string>

namespace veltora::test_support {

class ScopedPathPrefix {
public:
    explicit ScopedPathPrefix(const std::string& folder) {
        const char* path = std::getenv("PATH");
        m_previous = path ? path : "";
        ::setenv("PATH", (folder + ":" + m_previous).c_str(), 1);
    }
    ~ScopedPathPrefix() { ::setenv("PATH", m_previous.c_str(), 1); }
    ScopedPathPrefix(const ScopedPathPrefix&) = delete;
    ScopedPathPrefix& operator=(const ScopedPathPrefix&) = delete;

private:
    std::string m_previous;
};

}  // namespace veltora::test_support
