#pragma once

#include <string>

namespace talvor::test
{
/** Makes a fresh temporary folder the process's HOME for its lifetime, and removes it
    afterwards (kept when TALVOR_KEEP_TEST_HOME is set). */
class TestHome
{
public:
    TestHome();
    ~TestHome();

    const std::string& path() const noexcept { return home; }

private:
    std::string home;
};

/** The HOME the current test process runs with. */
std::string currentHome();
} // namespace talvor::test
