// Fonts for the renderer's tests: a face made by fontmake from DejaVu Sans
// and hand-built fonts of known advances, under a temporary VEK_ROOT.
#pragma once

#include "foundation/fonts/ObjFnt.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testfonts {

inline const char* k_szDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A temporary root with /zdn/fonts in it, removed when the test program
// ends; VEK_ROOT points there.
inline const std::string& Root()
{
    struct TempRoot {
        std::string path;
        TempRoot()
        {
            char pattern[] = "/tmp/vek-render-XXXXXX";
            path = mkdtemp(pattern);
            mkdir((path + "/zdn").c_str(), 0755);
            mkdir((path + "/zdn/fonts").c_str(), 0755);
            setenv("VEK_ROOT", path.c_str(), 1);
        }
        ~TempRoot()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static TempRoot s_Root;
    return s_Root.path;
}

inline int Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes "/zdn/fonts/Sans" (.of and .mf) once with fontmake; returns the face name.
inline std::string MadeSans()
{
    static bool s_bMade = Run({VEK_FONTMAKE, k_szDejaVu, Root() + "/zdn/fonts/Sans"}) == 0;
    return s_bMade ? "/zdn/fonts/Sans" : "";
}

// Writes face (both files) whose every code 32..126 is a 80 x 100 block with
// an advance of 100 at scale 100, so one unit of size is one advance.
inline std::string MadeBlocks(const std::string& name = "Blocks")
{
    std::string face = "/zdn/fonts/" + name;
    Root();
    objfnt* mesh = newobjfnt(TM_TYPE, 32, 126, 100);
    objfnt* outline = newobjfnt(PO_TYPE, 32, 126, 100);
    const short strip[] = {TM_BGNTMESH, 4, 0, 0, 80, 0, 0, 100, 80, 100, TM_RETENDTMESH};
    const short loop[] = {PO_BGNLOOP, 4, 0, 0, 80, 0, 80, 100, 0, 100, PO_RETENDLOOP};
    for (int code = 32; code <= 126; ++code) {
        addcharmetrics(mesh, code, 100, 0);
        addcharmetrics(outline, code, 100, 0);
        if (code == ' ')
            continue;
        addchardata(mesh, code, strip, sizeof strip / sizeof strip[0]);
        addchardata(outline, code, loop, sizeof loop / sizeof loop[0]);
    }
    writeobjfnt(vek::CommandLinePath(Root() + face + ".mf"), mesh);
    writeobjfnt(vek::CommandLinePath(Root() + face + ".of"), outline);
    freeobjfnt(mesh);
    freeobjfnt(outline);
    return face;
}

}  // namespace testfonts
