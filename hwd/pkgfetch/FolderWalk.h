// A walk through an open folder and everything beneath it, by descriptors
// and without following a link, depth first. However deep the tree, the
// walk does not recurse and holds two folders open at a time, the one it is
// in and the one above: it climbs further through "..", and only into the
// folder it came from (the same file system and inode), so a tree as deep
// as the file system allows costs the names of each folder on the way,
// nothing more.
#pragma once

#include <string>
#include <sys/stat.h>

class FolderWalk {
public:
    // What is done at each entry. Each call gets the open folder the entry
    // lies in, its name there and its path from where the walk began
    // ("a/b"), and gives why the walk stops, or an empty text to go on.
    class Visitor {
    public:
        virtual ~Visitor() = default;
        // An entry that is no folder, with its status (a link's own).
        virtual std::string Entry(int iFolder, const std::string& name, const std::string& path,
                                  const struct stat& st) = 0;
        // A folder, before it is opened.
        virtual std::string Entering(int iFolder, const std::string& name, const std::string& path);
        // A folder whose entries have all been visited, after it is closed.
        virtual std::string Left(int iFolder, const std::string& name, const std::string& path);
    };

    // Walks the entries beneath the open folder iTop (which stays open):
    // why the walk stopped, or an empty text when every entry was visited.
    // The walk's own stops: "a folder that cannot be read, PATH", "an entry
    // that cannot be looked at, PATH", "a folder that cannot be opened,
    // PATH", "a folder that cannot be left, PATH" (no way back through
    // ".."), "a folder that moved while it was walked, PATH"; the top's own
    // path is ".".
    static std::string Walk(int iTop, Visitor& visitor);
    // Walks the one entry name of the open folder iFolder as Walk walks
    // each entry, and everything beneath it when it is a folder; the
    // entry's path is its name.
    static std::string WalkEntry(int iFolder, const std::string& name, Visitor& visitor);
};
