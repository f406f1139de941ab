// A stand-in for the external vocal separator tool, following its contract: called as
// "tool INPUT OUTPUT", it prints progress bars on standard output and error and writes the
// output WAV. The tests install it under the tool's name and choose its behaviour with a
// file "fixture-mode" beside it (first word the mode, then an optional number):
//
//   ok [ms]      opens INPUT at once (as a real tool loads its audio first), prints progress
//                0..100% in "\r"-ended lines (ms between them), then writes the output: a
//                copy of "fixture-vocal.wav" beside it when present, else of INPUT as it
//                opened it; while a file "fixture-hold" is beside it, it stays at 50% (at
//                most a minute)
//   fail         prints one line and exits 1
//   exit3        exits 3 and prints nothing
//   crash        writes half of the output, then dies by SIGSEGV
//   hang         prints one progress line, then waits for ever
//   half-hang    writes half of the output, prints one progress line, then waits for ever
//   helper-exit  starts a helper that holds the output streams for ever, writes the output
//                and exits 0
//   helper-hang  starts such a helper and waits for ever itself
//   flood        prints about 100 MB of lines, a last line "LAST LINE", and exits 1
//   no-output    exits 0 without writing anything
//   long-write [1]  writes a one-hour vocal (8 kHz 16-bit mono silence, 57.6 MB) into OUTPUT
//                in 1 MB steps with a progress line for each, and exits 0; after its first
//                step it waits while "fixture-hold" is beside it (at most a minute). With 1
//                it writes into OUTPUT.part and renames that to OUTPUT once complete
//
// Every run appends "pid INPUT OUTPUT PYTHONUNBUFFERED PYTHONIOENCODING" to
// "fixture-runs.log" beside it, so the tests can check how it was called and find its group.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace
{
std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? std::string (".") : path.substr (0, slash);
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

bool writeFile (const std::string& path, const std::string& data)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (data.data(), (std::streamsize) data.size());
    return (bool) out;
}

const char* envOr (const char* name, const char* fallback)
{
    const char* v = std::getenv (name);
    return v != nullptr ? v : fallback;
}

[[noreturn]] void waitForEver()
{
    for (;;)
        pause();
}

void startHelper()
{
    if (fork() == 0)
        waitForEver(); // keeps the inherited stdout and stderr open
}

void progressLines (int delayMs, const std::string& holdFile)
{
    for (int p = 0; p <= 100; p += 10)
    {
        FILE* stream = (p / 10) % 2 == 0 ? stdout : stderr;
        std::fprintf (stream, "Separating: %3d%%|%-10s| %d/10\r", p, std::string ((size_t) (p / 10), '#').c_str(), p / 10);
        std::fflush (stream);
        if (delayMs > 0)
            usleep ((useconds_t) delayMs * 1000);
        for (int wait = 0; p == 50 && wait < 6000 && access (holdFile.c_str(), F_OK) == 0; ++wait)
            usleep (10000);
    }
    std::fprintf (stdout, "\n");
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    const std::string self = argv[0], input = argv[1], output = argv[2];
    const std::string folder = folderOf (self);

    {
        std::ofstream log (folder + "/fixture-runs.log", std::ios::app);
        log << getpid() << " " << input << " " << output << " " << envOr ("PYTHONUNBUFFERED", "-") << " "
            << envOr ("PYTHONIOENCODING", "-") << "\n";
    }

    std::string mode = "ok";
    int number = 0;
    {
        std::ifstream in (folder + "/fixture-mode");
        if (in)
            in >> mode >> number;
    }

    if (mode == "ok")
    {
        std::ifstream audio (input, std::ios::binary);
        progressLines (number, folder + "/fixture-hold");
        const auto vocal = folder + "/fixture-vocal.wav";
        const auto data = access (vocal.c_str(), R_OK) == 0
                            ? readFile (vocal)
                            : std::string (std::istreambuf_iterator<char> (audio), std::istreambuf_iterator<char>());
        return writeFile (output, data) ? 0 : 4;
    }
    if (mode == "fail")
    {
        std::fprintf (stderr, "Separator error: model weights not found\n");
        return 1;
    }
    if (mode == "exit3")
        return 3;
    if (mode == "crash")
    {
        const auto data = readFile (input);
        writeFile (output, data.substr (0, data.size() / 2));
        std::signal (SIGSEGV, SIG_DFL);
        std::raise (SIGSEGV);
        return 0;
    }
    if (mode == "hang")
    {
        std::printf ("  5%%|#         |\n");
        std::fflush (stdout);
        waitForEver();
    }
    if (mode == "half-hang")
    {
        const auto data = readFile (input);
        writeFile (output, data.substr (0, data.size() / 2));
        std::printf ("  5%%|#         |\n");
        std::fflush (stdout);
        waitForEver();
    }
    if (mode == "helper-exit")
    {
        startHelper();
        return writeFile (output, readFile (input)) ? 0 : 4;
    }
    if (mode == "helper-hang")
    {
        startHelper();
        std::printf (" 10%%|#         |\n");
        std::fflush (stdout);
        waitForEver();
    }
    if (mode == "flood")
    {
        std::string block;
        while (block.size() < 65536)
            block += "noise noise noise noise noise noise noise noise noise noise 50%| chatter\n";
        for (size_t written = 0; written < 100u * 1024 * 1024; written += block.size())
            std::fwrite (block.data(), 1, block.size(), stdout);
        std::fprintf (stdout, "LAST LINE\n");
        std::fflush (stdout);
        return 1;
    }
    if (mode == "no-output")
        return 0;
    if (mode == "long-write")
    {
        const unsigned rate = 8000, bytes = rate * 2 * 3600;
        std::string header ("RIFF____WAVEfmt ");
        auto put32 = [&header] (unsigned v) { for (int i = 0; i < 4; ++i) header.push_back ((char) ((v >> (8 * i)) & 0xFF)); };
        auto put16 = [&header] (unsigned v) { for (int i = 0; i < 2; ++i) header.push_back ((char) ((v >> (8 * i)) & 0xFF)); };
        put32 (16);
        put16 (1);
        put16 (1);
        put32 (rate);
        put32 (rate * 2);
        put16 (2);
        put16 (16);
        header += "data";
        put32 (bytes);
        const unsigned riff = (unsigned) header.size() - 8 + bytes;
        for (int i = 0; i < 4; ++i)
            header[(size_t) (4 + i)] = (char) ((riff >> (8 * i)) & 0xFF);

        const auto target = number == 1 ? output + ".part" : output;
        std::ofstream out (target, std::ios::binary | std::ios::trunc);
        out.write (header.data(), (std::streamsize) header.size());
        const std::string step (1 << 20, '\0');
        const auto hold = folder + "/fixture-hold";
        for (unsigned written = 0; written < bytes;)
        {
            const auto n = std::min<unsigned> ((unsigned) step.size(), bytes - written);
            out.write (step.data(), (std::streamsize) n);
            out.flush();
            written += n;
            std::printf ("%3u%%|\n", (unsigned) ((unsigned long long) written * 100 / bytes));
            std::fflush (stdout);
            for (int wait = 0; written == n && wait < 6000 && access (hold.c_str(), F_OK) == 0; ++wait)
                usleep (10000);
        }
        out.close();
        if (! out)
            return 4;
        return target == output || std::rename (target.c_str(), output.c_str()) == 0 ? 0 : 5;
    }

    std::fprintf (stderr, "unknown fixture mode %s\n", mode.c_str());
    return 2;
}
