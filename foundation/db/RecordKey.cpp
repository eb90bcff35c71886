/*
 * Tests a key without changing it: one of 64 characters fails rather than being cut.
 */
#include "foundation/db/RecordKey.h"

#include "foundation/core/NameCheck.h"

namespace record_key {

bool IsSafeKey(std::string_view key)
{
    return !key.empty() && key.size() <= k_iMaxLength && namecheck::HasOnlyVisibleCharacters(key) &&
           key.find_first_of("\"',;=/\\*?") == std::string_view::npos;
}

}  // namespace record_key
