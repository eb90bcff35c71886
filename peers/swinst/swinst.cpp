// Stand-in of the software-installation tools, run under either name:
//   inst -A -f FOLDER     installs every product found in the distribution
//                         FOLDER (each entry not beginning with '.')
//   versions remove NAME  removes the installed product NAME
// The installed products are files in "/var/inst/products/"; an
// installation in progress keeps the checkpoint "/var/inst/.checkpoint",
// which a later run takes for an interrupted session to resume. Every run
// appends its command line and what it did to "/var/inst/inst.log".
// Exit status 0 on success, 1 on a failure, 2 on a usage error.
#include "foundation/core/NameCheck.h"
#include "foundation/core/VekPaths.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char k_szInstDir[] = "/var/inst";

// A file of the install folder; the product names in it are checked file
// names.
std::string _Path(const std::string& name) { return vek::FixedPath(k_szInstDir).str() + "/" + name; }

void _Log(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::ofstream(_Path("inst.log"), std::ios::app) << line << '\n';
}

bool _Prepare()
{
    const std::string inst = vek::FixedPath(k_szInstDir);
    mkdir(vek::FixedPath("/var").c_str(), 0755);
    mkdir(inst.c_str(), 0755);
    mkdir(_Path("products").c_str(), 0755);
    struct stat status {};
    return stat(_Path("products").c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int _Inst(const std::string& folder)
{
    const std::string checkpoint = _Path(".checkpoint");
    if (access(checkpoint.c_str(), F_OK) == 0)
        _Log("inst: resuming the interrupted session");
    std::ofstream(checkpoint) << folder << '\n';

    std::set<std::string> products;
    if (DIR* pDir = opendir(folder.c_str())) {
        while (const dirent* pEntry = readdir(pDir))
            if (pEntry->d_name[0] != '.')
                products.insert(pEntry->d_name);
        closedir(pDir);
    }
    if (products.empty()) {
        _Log("inst: no distribution in " + folder);
        return 1;  // the checkpoint stays, as after an interrupted session
    }
    for (const std::string& product : products) {
        std::ofstream(_Path("products/" + product)) << folder << '\n';
        _Log("inst: installed " + product);
    }
    unlink(checkpoint.c_str());
    return 0;
}

int _Remove(const std::string& product)
{
    if (!namecheck::IsPlainFileName(product) || unlink(_Path("products/" + product).c_str()) != 0) {
        _Log("versions: " + product + " is not installed");
        return 1;
    }
    _Log("versions: removed " + product);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* pszSlash = std::strrchr(argv[0], '/');
    const std::string tool = pszSlash != nullptr ? pszSlash + 1 : argv[0];
    if (!_Prepare()) {
        std::fprintf(stderr, "%s: no installation folder\n", tool.c_str());
        return 1;
    }
    std::string line = tool;
    for (int i = 1; i < argc; ++i)
        line += std::string(" [") + argv[i] + "]";
    _Log(line);

    if (tool == "inst" && argc == 4 && std::strcmp(argv[1], "-A") == 0 && std::strcmp(argv[2], "-f") == 0)
        return _Inst(argv[3]);
    if (tool == "versions" && argc == 3 && std::strcmp(argv[1], "remove") == 0)
        return _Remove(argv[2]);
    _Log(tool + ": usage");
    return 2;
}
