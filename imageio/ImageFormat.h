// Tells the kind of an image file from its content, never from its name.
#pragma once

#include "foundation/core/VekPaths.h"

class ImageFormat {
public:
    enum Kind : int {
        k_iUnknown = -1,
        k_iSgi = 1,
        k_iGif87a = 2,
        k_iGif89a = 3,
        k_iTiff = 4,
        k_iVek = 5,
        k_iVekC3 = 6,
        k_iEsd = 7,
    };
    // Longest kind name written by GetImageFormat, with its zero byte.
    static constexpr int k_iMaxNameLen = 32;

    ImageFormat() = default;
    // Detects at once, as the three-argument GetImageFormat.
    ImageFormat(const vek::DiskPath& file, char* pszFormatNameOut, int& iItsIdOut);

    // The kind id of the file; -1 when unknown, missing or unreadable.
    int GetImageFormat(const vek::DiskPath& file);
    // Also writes the kind name (at most k_iMaxNameLen bytes) into the caller's buffer.
    void GetImageFormat(const vek::DiskPath& file, char* pszFormatNameOut, int& iItsIdOut);
};
