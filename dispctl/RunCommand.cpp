#include "dispctl/RunCommand.h"

#include "foundation/core/VekFiles.h"

#include <cerrno>
#include <sys/wait.h>

namespace controller {

bool RunCommand(const vek::DiskPath& program, const std::vector<std::string>& argv)
{
    const pid_t pid = vek::StartProgram(program.str(), argv, vek::HandedFds(), false);
    if (pid < 0)
        return false;
    // The child-reaping signal handler may take the status first.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace controller
