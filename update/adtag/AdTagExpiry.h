// Expiry of built ad tags (the update daemon's TAG_EXPIRE_OLD): every tag
// whose done marker "/adtag/T.n4f.log" is older than the lifetime in
// "c_adtag_expires_in" (hours; 24 when missing) loses its files in "/adtag"
// and its flavour and product records. Records go through g_pDifTable.
#pragma once

namespace adtag {

// The whole command: lists every done marker of "/adtag" (by name; no size
// limit, which would delete markers of tags still live) and expires each tag
// that is due. Returns the number of markers listed.
int ExpireOldTags();

// 1 when the done marker of the tag exists and is older than the lifetime.
int SearchTAGInventory(const char* pszTag);

// Removes the tag's leftover files, its marker and its records; always 0.
// The records of a tag whose keys would not fit the key field are passed
// over with a message; its files go all the same.
int DeleteAdTag(const char* pszTag);

}  // namespace adtag
