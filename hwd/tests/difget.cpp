// difget: prints records of the unit's record database ($VEK_ROOT applies)
// as stored, for the tests.
//   difget KEY [KEY ...]
// One line a key: "KEY type=T segment=S expiration=E data=[TEXT]", or
// "KEY missing".
#include "foundation/db/DifDatabase.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    std::unique_ptr<DifTable<DB_CTree>> table(OpenDifDatabase());
    if (!table || table->Error() != 0) {
        std::fprintf(stderr, "difget: cannot open the record database\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        DIF record{};
        if (table->Find(argv[i]) != 0 || table->ReadRec(&record) != 0) {
            std::printf("%s missing\n", argv[i]);
            continue;
        }
        record.szData[sizeof record.szData - 1] = '\0';
        std::printf("%s type=%d segment=%d expiration=%u data=[%s]\n", argv[i], record.iDataType, record.iSegment,
                    record.ulExpirationDate, record.szData);
    }
    return 0;
}
