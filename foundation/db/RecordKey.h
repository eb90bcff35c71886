// Record keys built from outside text (flavour names, resort codes, list
// numbers): such a key is written only when it is one the unit's texts can
// carry whole and it fits the record's key field.
#pragma once

#include "foundation/db/RecordTypes.h"

#include <string_view>

namespace record_key {

// The longest key the key field holds (its terminator aside).
inline constexpr size_t k_iMaxLength = sizeof(DIF::szProductID) - 1;

// The highest number of a list whose keys number it in three digits
// ("s_%03dex_..."): site and station lists run from 001 to 999.
inline constexpr int k_iMaxThreeDigitNumber = 999;

// 1 to k_iMaxLength visible ASCII characters (no blank, no control
// character), none of which means something around keys in the unit's
// texts: quotes and ',' (record text lines), ';' (the manager's command
// separator), '=' (select expressions and "key=value" lines), '/' and '\'
// (paths), '*' and '?' (key patterns).
bool IsSafeKey(std::string_view key);

}  // namespace record_key
