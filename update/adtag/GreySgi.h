// The grey SGI pictures the tag-image decoders write: a temporary picture of
// one byte per pixel, its rows in the order they were decoded (the top line
// first, so upside down for SGI, whose row 0 is the bottom), then turned
// upright into the output picture.
#pragma once

#include <cstdio>
#include <string>

class SgiImage;

namespace greysgi {

// The output picture of a tag image: its path up to the first '.' of the
// whole path, then ".rgb".
std::string RgbName(const std::string& tagImagePath);

// Size of the SGI header.
inline constexpr int k_iHeaderSize = 512;

// Writes the standard header of a verbatim SGI picture of one byte per
// channel and z size 1 with the given dimension: magic 474, the sizes,
// minimum 0 and maximum 255, the name "No Name", colour map 0.
void WriteHeader(FILE* pFile, int iDimension, int iXSize, int iYSize);
// Makes the file exactly as long as the header and iXSize x iYSize pixels:
// rows never decoded read as zero. false when that fails.
bool FitRows(FILE* pFile, int iXSize, int iYSize);
// Writes each channel of the temporary picture upright into the output:
// output row j is row (y size - 1 - j). With bAlpha the grey is written to
// channels 0, 1 and 2 and channel 3 is 0 where the grey equals
// iTransparent and 255 elsewhere; without it each channel goes to the same
// channel. 0, or -1 when a row cannot be read or written.
int FlipUpright(SgiImage& in, SgiImage& out, bool bAlpha, int iTransparent);

}  // namespace greysgi
