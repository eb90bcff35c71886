// The general-purpose input board's device requests.
//
// The board's driver is reached through the device file: a local stream
// socket at the device's path, served by whatever drives the board (on this
// machine a stand-in driver). Each request goes out as two big-endian 32-bit
// words, the request code and its integer argument, and comes back as a
// big-endian 32-bit result (0 or more on success, minus an errno value on
// failure) followed by the input byte. The calls behave like ioctl: -1 with
// errno set on failure.
#pragma once

#include <cstdint>

// Arms the interrupt of the inputs named by the integer argument.
constexpr uint32_t GPI_INPUT_INTR = 0x5A444E01;
// Fills the input byte with the present state of the inputs.
constexpr uint32_t GPI_READ_INPUTS = 0x5A444E03;
// Blocks until an armed input fires, then fills the input byte.
constexpr uint32_t GPI_WAIT_FOR_INPUT = 0x5A444E04;

// Bit of input 1 in the input byte.
constexpr unsigned char INPUT_I1_MASK = 0x01;

// Opens the device at pszPath (a resolved path) for reading and writing: its
// descriptor, or -1 with errno set.
int GpiOpen(const char* pszPath);
// A request with an integer argument.
int GpiIoctl(int iFd, uint32_t uiRequest, int iArgument);
// A request that fills the input byte at pucInputs.
int GpiIoctl(int iFd, uint32_t uiRequest, unsigned char* pucInputs);
int GpiClose(int iFd);
