// The results of the image readers' and writers' operations that report
// done or not (VekIO, CompressedVEKIO3, EsdIn's image information, the TIFF
// reader's row loop): 1 when the operation was done, 0 when it failed.
#pragma once

inline constexpr int k_iImageDone = 1;
inline constexpr int k_iImageFailed = 0;
