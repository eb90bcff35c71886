// The engine's movie slots as the display list uses them. The slots, their
// files and the decompressor belong to the engine's movies (engine/movie),
// which install their slot table here at start-up; until then movie layers
// get no slot and show nothing, and movie definitions are refused.
//
// Frames are delivered as the decompressor hands them over: bytes R, G, B, A,
// the top row first (video order), every frame of a slot of the size the
// slot table gives for it. A movie layer draws them downward from its top
// edge, and no more of them than a frame holds.
#pragma once

#include "engine/render/Definitions.h"

inline constexpr int k_iMovieSlots = 40;

class MovieSlots {
public:
    virtual ~MovieSlots() = default;
    // Opens the movie into the first free playback slot: frames Start to End,
    // then from LoopFrame again, FieldCount + 1 frames a run. The slot, or a
    // negative number when no slot could be had.
    virtual int MVLoadMovieStruct(const char* MovieName, int Start, int End, int LoopFrame, int FieldCount) = 0;
    // Rewinds the slot's delivered frames before a new pass.
    virtual int MVSetUpMovie(int Slot) = 0;
    // The next frame of the slot, or none once the slot has delivered all
    // its frames (the slot is then closed).
    virtual unsigned char* MVGetNextFrame(int Slot) = 0;
    // Releases the frame MVGetNextFrame last delivered, once it is drawn.
    virtual void MVFreeFrame(int Slot) = 0;
    // The size in pixels of every frame MVGetNextFrame delivers for the slot.
    struct FrameSize {
        int Width = 0;
        int Height = 0;
    };
    virtual FrameSize DeliveredFrameSize(int Slot) = 0;
    virtual void MVCloseMovieStruct(int Slot) = 0;
    // Copies the definition's file name, first and last frame into the next
    // free slot and counts it: 0, or -1 when every slot is taken.
    virtual int AddMovie(const tagMovieDefinition& MovieDef) = 0;

    // What the animation effect reads of a slot: its frame count, its picture
    // size, and for the engine's own uncompressed movies the open file and
    // the byte size of each frame (FieldCount entries).
    struct SlotInfo {
        int FieldCount = 0;
        int Width = 0;
        int Height = 0;
        int File = -1;
        const long* Indexbuffer = nullptr;
    };
    // The animation effect's calls. A slot table that plays no such movies
    // keeps these: no slot, no frame.
    // Opens one of the engine's own uncompressed movies in a free slot: the
    // slot, or -1.
    virtual int LoadMovieStruct(const char* /*MovieName*/, int /*Start*/, int /*End*/) { return -1; }
    // Decodes frame Frame of a compressed movie: pixels A, B, G, R that the
    // decoder owns until its next decode, or none.
    virtual unsigned char* MVDecompressNextFrame(int /*Slot*/, int /*Frame*/) { return nullptr; }
    // Releases a slot that LoadMovieStruct opened.
    virtual void _CloseMovie(int /*Slot*/) {}
    // The slot's figures; false for a slot that is not open.
    virtual bool GetSlotInfo(int /*Slot*/, SlotInfo& /*Info*/) { return false; }
    // Sets the slot's count of frames handed out.
    virtual void SetOutCount(int /*Slot*/, int /*Count*/) {}
};

// The movies' slot table (none until installed).
void SetMovieSlots(MovieSlots* slots);
MovieSlots* GetMovieSlots();
