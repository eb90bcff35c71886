/*
 * Lets the core start the shell and switch its looping flavor through an interface, by forwarding
 * to LaunchVroShell and the object in _VRO.
 */
#include "engine/shell/ShellCoreLink.h"

#include "engine/core/CoreLinks.h"
#include "engine/shell/VroShell.h"

namespace {

class VroShellLink final : public CoreShellLink {
public:
    void RunShell() override { LaunchVroShell(nullptr); }
    bool LoadLoopingFlavor() override
    {
        // Read once, so the null test and the call use the same pointer.
        VEKVroClass* shell = _VRO.load();
        if (shell == nullptr)
            return false;
        shell->LoadLoopingFlavor();
        return true;
    }
    void DisableLoopingFlavor() override
    {
        VEKVroClass* shell = _VRO.load();
        if (shell != nullptr)
            shell->DisableLoopingFlavor();
    }
};

VroShellLink g_VroShellLink;

}  // namespace

void LinkShellToCore() { SetCoreShellLink(&g_VroShellLink); }
