// The writer of the crash-state test: writes COUNT records to the record
// database (under $VEK_ROOT) through the shared table, as difrec does, and
// says in the marks file what it has done, with one plain write() a line:
//   open             the database is open (made, when it was not there)
//   done KEY VALUE   the write of KEY's new VALUE has returned
// Keys are new or written again; each value names its key and the key's
// version ("k007@v3" over and over), so a value read after a cut shows
// whose it is. One key in four is an interest-list record, whose value the
// database indexes too.
//   crash_writer MARKS COUNT
#include "foundation/db/DifDatabase.h"
#include "foundation/db/RecordTypes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The keys written first, all new; after them every third write is a new key.
constexpr int k_iFirstKeys = 40;

class Marks {
public:
    explicit Marks(const char* pszPath) : m_fd(open(pszPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~Marks()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Marks(const Marks&) = delete;
    Marks& operator=(const Marks&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool Say(const std::string& line) const
    {
        const std::string text = line + "\n";
        return write(m_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

private:
    int m_fd;
};

std::string KeyName(int iKey)
{
    char acKey[16];
    std::snprintf(acKey, sizeof acKey, "k%03d", iKey);
    return acKey;
}

// The key's name and version, repeated to a length that varies from write
// to write (records of many sizes split and merge the files' pages).
std::string Value(const std::string& key, int iVersion, int iStep)
{
    const std::string tag = key + "@v" + std::to_string(iVersion);
    const size_t length = 40 + static_cast<size_t>(iStep * 53 % 900);
    std::string value = tag;
    while (value.size() + 1 + tag.size() <= length)
        value += "." + tag;
    return value;
}

DIF Record(const std::string& key, const std::string& value, int iKey)
{
    DIF record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.szProductID, key.data(), key.size());
    std::memcpy(record.szData, value.data(), value.size());
    record.iDataType = static_cast<int16_t>(iKey % 4 == 3 ? -1 : 0);
    return record;
}

}  // namespace

int main(int argc, char** argv)
{
    const int iCount = argc == 3 ? std::atoi(argv[2]) : 0;
    if (iCount <= 0) {
        std::fprintf(stderr, "usage: crash_writer MARKS COUNT\n");
        return 2;
    }
    const Marks marks(argv[1]);
    std::unique_ptr<DifTable<DB_CTree>> table(OpenDifDatabase());
    if (!marks.IsOpen() || !table || table->Error() != k_iDbOk || !marks.Say("open")) {
        std::fprintf(stderr, "crash_writer: cannot open the marks or the record database\n");
        return 1;
    }
    std::vector<int> versions;
    for (int iStep = 0; iStep < iCount; ++iStep) {
        const bool bNew = iStep < k_iFirstKeys || iStep % 3 == 0;
        const int iKey = bNew ? static_cast<int>(versions.size()) : iStep * 37 % static_cast<int>(versions.size());
        if (bNew)
            versions.push_back(0);
        const std::string key = KeyName(iKey);
        const std::string value = Value(key, ++versions[static_cast<size_t>(iKey)], iStep);
        const int iCode = table->Update(key.c_str(), Record(key, value, iKey));
        if (iCode != k_iDbOk) {
            std::fprintf(stderr, "crash_writer: cannot write %s (%d)\n", key.c_str(), iCode);
            return 1;
        }
        if (!marks.Say("done " + key + " " + value)) {
            std::fprintf(stderr, "crash_writer: cannot write the marks\n");
            return 1;
        }
    }
    return 0;
}
