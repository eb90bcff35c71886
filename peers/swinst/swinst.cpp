// Stand-in of the software-installation tools, run under either name:
//   inst -A -f FOLDER     installs every product found in the distribution
//                         FOLDER (each entry not beginning with '.')
//   versions remove NAME  removes the installed product NAME
// The installed products are files in "/var/inst/products/"; an
// installation in progress keeps the checkpoint "/var/inst/.checkpoint",
// which a later run takes for an interrupted session to resume. Every run
// appends its command line and what it did to "/var/inst/inst.log".
// These are the tool's own files: each is written through the open install
// folder, and a link, FIFO or file with a second name planted at one of
// their names is replaced, never written through.
// Exit status 0 on success, 1 on a failure, 2 on a usage error.
#include "foundation/core/Confinement.h"
#include "foundation/core/NameCheck.h"
#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char k_szProducts[] = "products";
constexpr char k_szCheckpoint[] = ".checkpoint";
constexpr mode_t k_iFileMode = 0644;

// The install folder and its products folder, held open.
struct InstFolders {
    vek::UniqueFd inst;
    vek::UniqueFd products;
};
InstFolders g_folders;

// Writes text to the tool's own file name in the open folder.
bool _WriteOwn(int iFolder, const std::string& name, int iFlags, const std::string& text)
{
    const vek::UniqueFd fd(vek::OpenOwnFileAt(iFolder, name, O_WRONLY | iFlags, k_iFileMode));
    return fd.valid() && vek::WriteFull(fd.get(), text.data(), text.size());
}

void _Log(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    _WriteOwn(g_folders.inst.get(), "inst.log", O_APPEND, line + '\n');
}

// The products folder in the install folder: whatever is at its name that
// is not a folder (a link to one elsewhere too) is removed and the folder
// made anew.
int _OpenProducts(int iInst)
{
    const int iFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    mkdirat(iInst, k_szProducts, 0755);
    int iFd = openat(iInst, k_szProducts, iFlags);
    if (iFd < 0 && (errno == ELOOP || errno == ENOTDIR) && unlinkat(iInst, k_szProducts, 0) == 0 &&
        mkdirat(iInst, k_szProducts, 0755) == 0)
        iFd = openat(iInst, k_szProducts, iFlags);
    return iFd;
}

// The folder of that name in the open folder, made when it is missing.
int _MakeFolderAt(int iFolder, const char* pszName)
{
    mkdirat(iFolder, pszName, 0755);
    return openat(iFolder, pszName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool _Prepare()
{
    const vek::UniqueFd root(vek::OpenFolder(vek::RootFolder()));
    const vek::UniqueFd var(_MakeFolderAt(root.get(), "var"));
    g_folders.inst.reset(_MakeFolderAt(var.get(), "inst"));
    if (!g_folders.inst.valid())
        return false;
    g_folders.products.reset(_OpenProducts(g_folders.inst.get()));
    return g_folders.products.valid();
}

int _Inst(const std::string& folder)
{
    const int iInst = g_folders.inst.get();
    struct stat checkpoint {};
    if (fstatat(iInst, k_szCheckpoint, &checkpoint, AT_SYMLINK_NOFOLLOW) == 0)
        _Log("inst: resuming the interrupted session");
    _WriteOwn(iInst, k_szCheckpoint, O_TRUNC, folder + '\n');

    // The products' names come from the distribution: only plain names are taken.
    std::set<std::string> products;
    vek::UniqueFd distribution(vek::OpenFolder(vek::CommandLinePath(folder)));
    if (DIR* pDir = distribution.valid() ? fdopendir(distribution.get()) : nullptr) {
        distribution.release();
        while (const dirent* pEntry = readdir(pDir))
            if (pEntry->d_name[0] != '.' && namecheck::IsPlainFileName(pEntry->d_name))
                products.insert(pEntry->d_name);
        closedir(pDir);
    }
    if (products.empty()) {
        _Log("inst: no distribution in " + folder);
        return 1;  // the checkpoint stays, as after an interrupted session
    }
    for (const std::string& product : products) {
        if (!_WriteOwn(g_folders.products.get(), product, O_TRUNC, folder + '\n')) {
            _Log("inst: cannot install " + product);
            return 1;
        }
        _Log("inst: installed " + product);
    }
    unlinkat(iInst, k_szCheckpoint, 0);
    return 0;
}

int _Remove(const std::string& product)
{
    if (!namecheck::IsPlainFileName(product) || unlinkat(g_folders.products.get(), product.c_str(), 0) != 0) {
        _Log("versions: " + product + " is not installed");
        return 1;
    }
    _Log("versions: removed " + product);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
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
