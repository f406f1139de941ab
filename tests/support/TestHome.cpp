/*
 * Gives the test process a private HOME: the constructor makes a unique folder in the system temp
 * directory and points HOME at it, and the destructor deletes it unless TALVOR_KEEP_TEST_HOME is
 * set.
 */
#include "support/TestHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace talvor::test
{
TestHome::TestHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "talvor-test-home-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable NUL-terminated copy.
    std::vector<char> buffer (pattern.begin(), pattern.end());
    buffer.push_back ('\0');
    if (::mkdtemp (buffer.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary HOME");
    home = buffer.data();

    ::setenv ("HOME", home.c_str(), 1);
    // JUCE reads user folders from ~/.config/user-dirs.dirs; keep XDG variables out of the way.
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("XDG_DOCUMENTS_DIR");
}

TestHome::~TestHome()
{
    if (std::getenv ("TALVOR_KEEP_TEST_HOME") == nullptr)
    {
        std::error_code ec;
        std::filesystem::remove_all (home, ec);
    }
}

std::string currentHome()
{
    const char* h = std::getenv ("HOME");
    return h != nullptr ? h : "";
}
} // namespace talvor::test
