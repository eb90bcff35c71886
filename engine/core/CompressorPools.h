// The older engine's buffer pools on the two sides of its JPEG converter
// (_vice): the play-in pool of JPEG frames going in and the play-out pool of
// decoded frames coming out for movie playback, and the capture-in and
// capture-out pools for capturing video to JPEG. They work on the engine's
// process-wide pools (_inpool, _outpool) and frame size (_Width x _Height);
// call them after InitCompression, the destination side first. A failing
// step ends the process with status 1 after "<step> failed in file <file>,
// line <line>".
#pragma once

void InitPlayInDMBuffers(int PoolSize);
void InitPlayOutDMBuffers(int PoolSize);
void InitCaptureInBuffer(int PoolSize);
void InitCaptureOutBuffer(float quality, int PoolSize);
void ClosePlayInDMBuffers();
void ClosePlayOutDMBuffers();
