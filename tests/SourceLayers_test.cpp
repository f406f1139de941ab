// The folders of src/ keep their layers: a folder includes only folders of its own layer or
// of lower ones, and no folders include each other, directly or round a loop. Layers, lowest
// first: platform (with the shared records and the log); antifeedback, timecode; session; engine,
// plugins; control; ui; app.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

const std::map<std::string, int>& layerOfFolder()
{
    static const std::map<std::string, int> layers {
        { "platform", 0 },
        { "antifeedback", 1 }, { "timecode", 1 },
        { "session", 2 },
        { "engine", 3 }, { "plugins", 3 },
        { "control", 4 },
        { "ui/kit", 5 }, { "ui/main", 5 }, { "ui/windows", 5 }, { "ui/editors", 5 },
        { "app", 6 },
    };
    return layers;
}

/** The folder of a path relative to src/: its first part, or its first two under ui/. */
std::string folderOf (const std::string& relativePath)
{
    const auto slash = relativePath.find ('/');
    if (slash == std::string::npos)
        return {};
    auto folder = relativePath.substr (0, slash);
    if (folder == "ui")
    {
        const auto next = relativePath.find ('/', slash + 1);
        if (next != std::string::npos)
            folder = relativePath.substr (0, next);
    }
    return folder;
}

struct Include
{
    std::string file;   // the including file, relative to src/
    std::string target; // the included path as written
};

/** Every rule broken by the includes, one line each. Includes of paths that do not start
    with a folder of src/ (system and generated headers) are ignored. */
std::vector<std::string> layerViolations (const std::vector<Include>& includes, const std::set<std::string>& srcFolders)
{
    const auto& layers = layerOfFolder();
    std::vector<std::string> problems;
    std::map<std::string, std::map<std::string, std::string>> edges; // from -> to -> an example file

    for (const auto& folder : srcFolders)
        if (layers.count (folder) == 0)
            problems.push_back ("folder " + folder + " has no layer");

    for (const auto& inc : includes)
    {
        const auto from = folderOf (inc.file);
        const auto to = folderOf (inc.target);
        if (to.empty() || srcFolders.count (to) == 0 || from == to)
            continue;

        const auto fromLayer = layers.find (from), toLayer = layers.find (to);
        if (fromLayer == layers.end() || toLayer == layers.end())
            continue; // reported above

        if (toLayer->second > fromLayer->second)
            problems.push_back (inc.file + " includes \"" + inc.target + "\": " + to + " is above " + from);

        edges[from].emplace (to, inc.file);
    }

    // Folders that include each other, directly or round a longer loop.
    std::map<std::string, int> state; // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::set<std::string> reported;
    std::function<void (const std::string&)> visit = [&] (const std::string& folder)
    {
        state[folder] = 1;
        path.push_back (folder);
        for (const auto& [next, file] : edges[folder])
        {
            if (state[next] == 1)
            {
                const auto start = std::find (path.begin(), path.end(), next);
                std::string loop;
                for (auto it = start; it != path.end(); ++it)
                    loop += *it + " -> ";
                loop += next;
                if (reported.insert (loop).second)
                    problems.push_back ("folders include each other: " + loop + " (" + file + ")");
            }
            else if (state[next] == 0)
            {
                visit (next);
            }
        }
        path.pop_back();
        state[folder] = 2;
    };
    for (const auto& [folder, targets] : edges)
        if (state[folder] == 0)
            visit (folder);

    return problems;
}

std::vector<Include> includesUnder (const fs::path& src, std::set<std::string>& folders)
{
    const std::regex quoted (R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Include> includes;

    for (const auto& entry : fs::recursive_directory_iterator (src))
    {
        if (! entry.is_regular_file())
            continue;
        const auto ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp")
            continue;

        const auto relative = fs::relative (entry.path(), src).generic_string();
        if (const auto folder = folderOf (relative); ! folder.empty())
            folders.insert (folder);

        std::ifstream in (entry.path());
        std::string line;
        std::smatch m;
        while (std::getline (in, line))
            if (std::regex_search (line, m, quoted))
                includes.push_back ({ relative, m[1].str() });
    }
    return includes;
}

std::string joined (const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += "  " + l + "\n";
    return text;
}
} // namespace

TEST (SourceLayers, TheCheckCatchesEachKindOfBreach)
{
    const std::set<std::string> folders { "platform", "antifeedback", "timecode", "session", "engine",
                                          "plugins",  "control", "ui/kit", "ui/main", "ui/windows", "app" };
    struct Case
    {
        const char* what;
        std::vector<Include> includes;
        size_t expectedProblems;
    };
    const std::vector<Case> cases {
        { "downward includes are fine",
          { { "app/A.cpp", "ui/main/M.h" }, { "ui/main/M.cpp", "ui/kit/K.h" }, { "engine/E.h", "session/S.h" },
            { "engine/E.cpp", "plugins/P.h" }, { "session/S.cpp", "platform/Log.h" }, { "control/C.h", "engine/E.h" },
            { "plugins/P.cpp", "antifeedback/A.h" }, { "ui/kit/K.h", "<vector>" }, { "ui/kit/F.cpp", "TalvorFontData.h" } },
          0 },
        { "session includes the engine", { { "session/SessionModel.h", "engine/EngineTypes.h" } }, 1 },
        { "anything below app includes app", { { "engine/Engine.cpp", "app/Log.h" }, { "session/F.cpp", "app/Log.h" } }, 2 },
        { "the engine includes the UI", { { "engine/E.cpp", "ui/kit/Dialogs.h" } }, 1 },
        { "two folders of one layer include each other",
          { { "engine/E.cpp", "plugins/P.h" }, { "plugins/W.cpp", "engine/Engine.h" } }, 1 },
        { "three UI folders in a loop",
          { { "ui/main/M.cpp", "ui/windows/W.h" }, { "ui/windows/W.cpp", "ui/kit/K.h" }, { "ui/kit/K.cpp", "ui/main/M.h" } }, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (layerViolations (c.includes, folders).size(), c.expectedProblems)
            << c.what << "\n" << joined (layerViolations (c.includes, folders));

    // A folder nobody placed in a layer is a problem of its own.
    auto withNewFolder = folders;
    withNewFolder.insert ("widgets");
    EXPECT_EQ (layerViolations ({}, withNewFolder), std::vector<std::string> { "folder widgets has no layer" });
}

TEST (SourceLayers, SourceFoldersKeepTheirLayers)
{
    const fs::path src = fs::path (TALVOR_SOURCE_DIR) / "src";
    std::set<std::string> folders;
    const auto includes = includesUnder (src, folders);

    ASSERT_GT (includes.size(), 100u) << "no sources found under " << src;
    ASSERT_TRUE (folders.count ("engine") == 1 && folders.count ("session") == 1);

    const auto problems = layerViolations (includes, folders);
    EXPECT_TRUE (problems.empty()) << "layer rules broken:\n" << joined (problems);
}
