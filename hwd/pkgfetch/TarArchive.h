// What a package's tar file claims, read and judged before tar unpacks any
// of it. The daemon reads the archive's headers itself through the open
// descriptor that tar is then handed, and refuses:
// - anything that is not a plain tar archive (a compressed one included:
//   tar would unpack gzip, bzip2, xz or zstd data by itself);
// - a member that is not a plain file, a folder, or a symbolic link that
//   stays in the unpacking folder (hard links, devices, FIFOs, sparse and
//   multi-volume members, global headers), and one whose name is absolute,
//   holds "..", is given twice or lies behind a link of the archive;
// - an archive whose members, counted and summed as the disk keeps them,
//   need more than the room the unpacking folder's file system has, or
//   that has more than k_iMaxMembers members;
// - an archive that breaks off inside a header or a member's data.
// A pax extended header or a GNU long name or long link is read as tar
// reads it: the name, link and size it sets are the ones judged. What GNU
// tar might read otherwise is refused: a pax record with more than one
// blank after its length, a key other than those tar writes for a plain
// member or one given twice, a NUL in a pax header, two extended headers
// of a kind before one member, a pax header together with a GNU long name
// or link.
// The reading is one safety of three: tar runs under rules that let it
// write only in the unpacking folder, and what it made is walked before
// anything is installed (UnpackedTree).
#pragma once

#include <cstdint>
#include <string>

class TarArchive {
public:
    // The most members a package may hold.
    static constexpr uint64_t k_iMaxMembers = 10000;
    // The room the unpacking folder's file system has: bytes and files.
    struct Room {
        uint64_t ullBytes = 0;
        uint64_t ullFiles = 0;
    };
    // The room of the file system that holds the open folder; nothing when
    // it cannot be told.
    static Room RoomOf(int iFolder);

    // Reads the archive through iFd from its start (its offset stays where
    // it is) and judges it against room. Why it is refused, or an empty
    // text when it may be unpacked.
    static std::string Check(int iFd, const Room& room);
};
