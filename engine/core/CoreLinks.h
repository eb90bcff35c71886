// The real-time core's calls up to the layers above it. The movie slots and
// the command shell build on the core, yet the frame loop sets the movies up
// and rewinds them, asks the shell for the looping flavor and gives it up
// again, and the share group starts the shell's child. The core owns the two
// interfaces below; the movie layer and the shell install their sides
// (LinkMoviesToCore in engine/movie, LinkShellToCore in engine/shell) before
// the engine's threads start, so every include points down. A side that was
// never installed does nothing.
#pragma once

// What the frame loop asks of the movie slots.
class CoreMovieLink {
public:
    // Puts the slot table under the display list and starts the
    // decompressor child.
    virtual void StartMovies() = 0;
    // Plays every open movie again from its start.
    virtual void RewindAllMovies() = 0;
    // Sample frames a second of the slot's sound track (0: none).
    virtual double MovieAudioRate(int iSlot) = 0;

protected:
    ~CoreMovieLink() = default;
};

// What the share group and the frame loop ask of the command shell.
class CoreShellLink {
public:
    // The shell child's body.
    virtual void RunShell() = 0;
    // The looping flavor: asked for when the input's signal is lost (false
    // when it could not be asked for: no shell object yet; requests the
    // manager cannot take now wait for its next connection), given up at the
    // end of the run.
    virtual bool LoadLoopingFlavor() = 0;
    virtual void DisableLoopingFlavor() = 0;

protected:
    ~CoreShellLink() = default;
};

// Installs a side (nullptr: none again).
void SetCoreMovieLink(CoreMovieLink* pLink);
void SetCoreShellLink(CoreShellLink* pLink);

// The installed side, or one that does nothing.
CoreMovieLink& TheMovieLink();
CoreShellLink& TheShellLink();
