// The numbers of an image file's text header (the unit's image files, its
// compressed images and raw RGBA files): characters are collected into a
// token until the next character is a blank or a newline, which ends the
// token (converted like atoi) and is skipped. Reading stops at a zero byte,
// at the end of the text or after iMax numbers.
#pragma once

// Reads at most iMax numbers from the first iLen bytes of pcText into
// aiNumbers and returns how many were read; the other entries are untouched.
int ReadHeaderNumbers(const char* pcText, int iLen, int* aiNumbers, int iMax);
