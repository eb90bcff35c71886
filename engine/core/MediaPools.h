// The real-time JPEG converter of the engine's movies and the buffer pools
// that feed and drain it. Set-up failures end the process with status 1
// after "<call> failed in file Compressed, line <line>".
#pragma once

#include "platform/imageconv/ImageConverter.h"

// The real-time engine's movie decoder and its pools.
extern DMimageconverter _vice;
extern int _viceFD;
extern DMbufferpool _outpool;
extern int _outpoolfd;
extern DMbufferpool _inpool;
extern int _inpoolfd;

// The render instance's movie encoder and its pools: frames drawn by GL,
// their JPEG frames, and the uncompressed frames read back for it.
extern DMbufferpool _readpool;
extern int _readpoolfd;
extern float _GlobalCompression;

// Finds and opens a real-time JPEG converter for the direction (1 encode,
// 2 decode); its output-queue descriptor goes to fd.
void InitCompression(int Direction, DMimageconverter* converter, int* fd);
// The decoder's pools: decoded 720 x 480 frames of the packing and
// orientation given, and the JPEG frames it reads; output first.
void InitDecompressorOutDMBuffers(int PoolSize, DMimageconverter vice, DMbufferpool* bufpool, int* poolfd,
                                  int dm_packing, int orientation);
void InitDecompressorInDMBuffers(int PoolSize, DMimageconverter vice, DMbufferpool* bufpool, int* poolfd);

// The encoder's pools, in this order after InitCompression: the frames the
// GL pbuffer draws into (_inpool), the JPEG frames of the given quality
// (_outpool, the encoder's destination) and its uncompressed source frames
// (_readpool).
void InitRecordInBuffer(int PoolSize);
void InitRecordOutBuffer(float Compression, int PoolSize);
void InitLinearBuffer(int PoolSize);

void CloseCompression();
void CloseRecordInBuffer();
void CloseRecordOutBuffer();
void CloseLinearBuffer();
void CloseDecompressorInDMBuffers(DMbufferpool* bufpool);
void CloseDecompressorOutDMBuffers(DMbufferpool* bufpool);
