// A small daemon on the application frame, driven by commands on standard
// input, for the frame's end-to-end tests. One command a line:
//   EVENT text      post an event to the global log and the event table
//   ERROR text      post an error the same way
//   CONSOLE text    write the text to the remote console
//   PRINT           print the event table
//   CONFIG name     read a configuration item
//   SETCONFIG name host port   write a sender item
//   PIPE            write into a pipe nobody reads
//   FATAL text      end through the process-wide error log
//   NICE            print the process's nice value
//   QUIT            leave the main loop
// "done" is printed after every command that returns.

#include "foundation/app/VEKAppClass.h"
#include "foundation/parse/Parser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#if defined(VEK_DEMO_CONTROLLER)
constexpr VEKAppMode k_eDemoMode = g_eControllerFrame;
#elif defined(VEK_DEMO_KEEP_PRIORITY)
constexpr VEKAppMode k_eDemoMode = g_eKeepPriorityFrame;
#else
constexpr VEKAppMode k_eDemoMode = g_eDaemonFrame;
#endif

namespace {

class DemoDaemon : public VEKAppClass {
public:
    DemoDaemon(int argc, char** argv) : VEKAppClass(argc, argv, k_eDemoMode), m_Events("EvTable", 1, argv[0], 1)
    {
        m_Events.SetMsgId(1);
    }

    int Run() override
    {
        std::printf("READY\n");
        std::fflush(stdout);
        char szLine[1024];
        while (std::fgets(szLine, sizeof(szLine), stdin) != nullptr) {
            szLine[std::strcspn(szLine, "\n")] = '\0';
            if (!_Command(szLine))
                return 0;
            std::printf("done\n");
            std::fflush(stdout);
        }
        return 0;
    }

private:
    // False when the loop must end.
    bool _Command(char* pszLine)
    {
        Parser parser(pszLine, " ");
        const char* pszWord = parser.ParserGetNextSymbol();
        if (pszWord == nullptr)
            return true;
        const std::string word = pszWord;
        const char* pszRest = parser.ParserGetNextSymbol(nullptr);
        const std::string rest = pszRest != nullptr ? pszRest : "";

        if (word == "QUIT")
            return false;
        if (word == "EVENT" || word == "ERROR") {
            const std::string line = rest + "\n";
            const int iError = word == "ERROR" ? 1 : 0;
            if (g_pEELog != nullptr)
                g_pEELog->PostEventError(1, line.c_str(), iError);
            m_Events.PostEventError(1, rest.c_str(), iError);
        } else if (word == "CONSOLE") {
            coutt << (rest + "\n").c_str();
        } else if (word == "PRINT") {
            m_Events.PrintLog();
        } else if (word == "CONFIG") {
            GCFG item{};
            const int r = GetConfigurationItem(rest.c_str(), 0, &item);
            std::printf("config %d %s %s\n", r, item.szAppName, item.USINGEST.Sender.szPort);
        } else if (word == "SETCONFIG") {
            _SetConfig(parser, rest);
        } else if (word == "PIPE") {
            int fds[2];
            if (pipe(fds) == 0) {
                close(fds[0]);
                const ssize_t n = write(fds[1], "x", 1);
                std::printf("pipe write %zd %s\n", n, n < 0 ? std::strerror(errno) : "");
                close(fds[1]);
            }
        } else if (word == "NICE") {
            errno = 0;
            const int iNice = getpriority(PRIO_PROCESS, 0);
            std::printf("nice %d\n", errno == 0 ? iNice : 99);
        } else if (word == "FATAL") {
            Cerr.ErrQuit("%s", rest.c_str());
        } else {
            std::printf("unknown %s\n", word.c_str());
        }
        return true;
    }

    void _SetConfig(Parser& parser, const std::string& args)
    {
        // Each symbol is copied at once: the next call overwrites it.
        parser.ParserStr(args.c_str());
        parser.ParserSetDelimeters(" ");
        std::string fields[3];
        for (std::string& field : fields) {
            const char* pszSymbol = parser.ParserGetNextSymbol();
            if (pszSymbol == nullptr) {
                std::printf("setconfig needs name host port\n");
                return;
            }
            field = pszSymbol;
        }
        GCFG item{};
        std::strncpy(item.szAppName, fields[0].c_str(), sizeof(item.szAppName) - 1);
        item.ucType = k_ucCfgSender;
        std::strncpy(item.USINGEST.Sender.szHost, fields[1].c_str(), sizeof(item.USINGEST.Sender.szHost) - 1);
        std::strncpy(item.USINGEST.Sender.szPort, fields[2].c_str(), sizeof(item.USINGEST.Sender.szPort) - 1);
        std::printf("setconfig %d\n", WriteConfigurationItem(item.szAppName, 0, &item));
    }

    EventErrorLog m_Events;
};

}  // namespace

int main(int argc, char** argv)
{
    DemoDaemon daemon(argc, argv);
    return daemon.Run();
}
