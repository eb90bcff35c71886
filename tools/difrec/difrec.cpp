// difrec: the unit's record tool, on the record database "/zdn/dif/vek_dif"
// (under $VEK_ROOT when it is set).
//   difrec get KEY                          prints the record
//   difrec put KEY VALUE [TYPE [EXPIRES]]   writes the record (segment 0)
//   difrec dump [PATTERN]                   prints the records whose keys match
//   difrec load FILE|-                      writes the records of a record text file
//   difrec convert NAME...                  turns record files of the previous
//                                           build's layout into this build's
//   difrec check NAME...                    walks every page and entry of
//                                           record files, says what is wrong
// Records are printed as record text lines, "key",type,segment,"value", each
// after a comment "# expires N" when it has an expiry time. Exit status: 0
// done, 1 a record missing or left out, 2 a wrong command line, 3 the record
// database or the file could not be read or written.
#include "foundation/core/Confinement.h"
#include "tools/difrec/DifRec.h"

#include "foundation/core/PlainFiles.h"
#include "foundation/core/VekPaths.h"
#include "foundation/db/RecordConversion.h"
#include "foundation/db/RecordFolder.h"
#include "foundation/db/RecordText.h"
#include "platform/isam/IsamKit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

void Usage(std::FILE* pFile)
{
    std::fputs(
        "Usage: difrec get KEY\n"
        "       difrec put KEY VALUE [TYPE [EXPIRES]]\n"
        "       difrec dump [PATTERN]\n"
        "       difrec load FILE|-\n"
        "       difrec convert NAME...\n"
        "       difrec check NAME...\n"
        "  TYPE: the record's type (-32768..32767, default 0)\n"
        "  EXPIRES: expiry time in seconds since 1970 (0, the default: never)\n"
        "  PATTERN: a shell pattern of keys (default: every record)\n"
        "  NAME: a record file as its table names it (its file NAME.dat); for convert, of the previous\n"
        "        build's layout (its files NAME.dat, NAME.idx...)\n",
        pFile);
}

bool KeyFits(const char* pszKey)
{
    if (std::strlen(pszKey) <= record_text::k_MaxKey)
        return true;
    std::fprintf(stderr, "difrec: a key is at most %zu characters\n", record_text::k_MaxKey);
    return false;
}

// The record that put writes, from its arguments; false after a message.
bool MakeRecord(int argc, char** argv, DIF& record)
{
    long long lType = 0;
    long long lExpires = 0;
    if (argc > 4 && !record_text::ParseNumber(argv[4], INT16_MIN, INT16_MAX, lType)) {
        std::fprintf(stderr, "difrec: TYPE is a number from %d to %d\n", INT16_MIN, INT16_MAX);
        return false;
    }
    if (argc > 5 && !record_text::ParseNumber(argv[5], 0, UINT32_MAX, lExpires)) {
        std::fprintf(stderr, "difrec: EXPIRES is a number of seconds from 0 to %u\n", UINT32_MAX);
        return false;
    }
    if (!KeyFits(argv[2]))
        return false;
    if (std::strlen(argv[3]) > record_text::k_MaxValue) {
        std::fprintf(stderr, "difrec: a value is at most %zu characters\n", record_text::k_MaxValue);
        return false;
    }
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.szProductID, argv[2], std::strlen(argv[2]));
    std::memcpy(record.szData, argv[3], std::strlen(argv[3]));
    record.iDataType = static_cast<int16_t>(lType);
    record.ulExpirationDate = static_cast<uint32_t>(lExpires);
    if (!record_text::LineHolds(record)) {
        std::fputs(
            "difrec: a key is not empty and holds no quotes, commas or line breaks; a value holds no line "
            "breaks\n",
            stderr);
        return false;
    }
    return true;
}

// Standard output for the records alone: the record layer prints its own
// messages on standard output, so from here on those go to standard error
// and the records to a copy of the original standard output.
std::FILE* RecordOutput()
{
    std::fflush(stdout);
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    std::FILE* pOut = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (pOut == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (pOut != nullptr)
            std::fclose(pOut);
        else if (fd >= 0)
            close(fd);
        return nullptr;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return pOut;
}

struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};

// Closes a file opened here; standard input stays open.
struct InputCloser {
    void operator()(std::FILE* pFile) const
    {
        if (pFile != stdin)
            std::fclose(pFile);
    }
};

// Converts each record file named; the status of the last that failed.
int Convert(int argc, char** argv)
{
    int iStatus = DifRec::k_iDone;
    for (int i = 2; i < argc; ++i) {
        const int iResult = ConvertEarlierRecordFile(vek::CommandLinePath(argv[i]).str());
        if (iResult == 0) {
            std::printf("%s: converted; the earlier files are kept as %s.earlier.dat and its indexes\n", argv[i],
                        argv[i]);
            continue;
        }
        std::fprintf(stderr, "difrec: %s: %s (%d); nothing changed\n", argv[i],
                     iResult == ISAM_NO_FILE ? "no record file of the previous build's layout"
                                             : "the converted copy could not be made",
                     iResult);
        iStatus = DifRec::k_iFailed;
    }
    return iStatus;
}

// Checks each record file named; the status of the last that is not whole.
int Check(int argc, char** argv)
{
    int iStatus = DifRec::k_iDone;
    for (int i = 2; i < argc; ++i) {
        const RecordFolder folder(vek::CommandLinePath(argv[i]).str());
        isam::CheckedFile checked;
        const int iResult =
            folder.Folder() < 0 ? ISAM_NO_FILE : isam::CheckRecordFile(folder.Folder(), folder.Beside(".dat").c_str(), checked);
        if (iResult == 0) {
            std::printf("%s: whole: commit %llu, %llu pages in use and %llu free; %llu parts, %llu records, %llu index "
                        "entries\n",
                        argv[i], static_cast<unsigned long long>(checked.txnid),
                        static_cast<unsigned long long>(checked.pages),
                        static_cast<unsigned long long>(checked.freePages),
                        static_cast<unsigned long long>(checked.parts),
                        static_cast<unsigned long long>(checked.records),
                        static_cast<unsigned long long>(checked.entries));
            continue;
        }
        std::fprintf(stderr, "difrec: %s: not whole, or not opened (%d)\n", argv[i], iResult);
        iStatus = DifRec::k_iFailed;
    }
    return iStatus;
}

}  // namespace

int main(int argc, char** argv)
{
    vek::ConfineProgram();
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 2 && (command == "-h" || command == "--help")) {
        Usage(stdout);
        return DifRec::k_iDone;
    }
    const bool bKnown = (command == "get" && argc == 3) || (command == "put" && argc >= 4 && argc <= 6) ||
                        (command == "dump" && argc <= 3) || (command == "load" && argc == 3) ||
                        ((command == "convert" || command == "check") && argc >= 3);
    if (!bKnown) {
        Usage(stderr);
        return DifRec::k_iUsage;
    }
    if (command == "convert")
        return Convert(argc, argv);
    if (command == "check")
        return Check(argc, argv);
    DIF record{};
    if ((command == "get" && !KeyFits(argv[2])) || (command == "put" && !MakeRecord(argc, argv, record)))
        return DifRec::k_iUsage;

    std::unique_ptr<std::FILE, InputCloser> input;
    if (command == "load") {
        input.reset(std::strcmp(argv[2], "-") == 0 ? stdin : vek::OpenPlainStream(vek::CommandLinePath(argv[2])));
        if (!input) {
            std::fprintf(stderr, "difrec: cannot open %s\n", argv[2]);
            return DifRec::k_iFailed;
        }
    }

    std::unique_ptr<std::FILE, FileCloser> out(RecordOutput());
    if (!out) {
        std::fprintf(stderr, "difrec: cannot set up the output\n");
        return DifRec::k_iFailed;
    }
    std::unique_ptr<DifTable<DB_CTree>> table(OpenDifDatabase());
    if (!table || table->Error() != k_iDbOk) {
        std::fprintf(stderr, "difrec: cannot open the record database %s (%d)\n", k_szDifDatabase,
                     table ? table->Error() : k_iDbNoMemory);
        return DifRec::k_iFailed;
    }
    DifRec tool(*table, out.get(), stderr);
    int iStatus = DifRec::k_iDone;
    if (command == "get")
        iStatus = tool.Get(argv[2]);
    else if (command == "put")
        iStatus = tool.Put(record);
    else if (command == "dump")
        iStatus = tool.Dump(argc > 2 ? argv[2] : nullptr);
    else
        iStatus = tool.Load(input.get(), argv[2]);
    if (std::fclose(out.release()) != 0) {
        std::fprintf(stderr, "difrec: cannot write the output\n");
        return DifRec::k_iFailed;
    }
    return iStatus;
}
