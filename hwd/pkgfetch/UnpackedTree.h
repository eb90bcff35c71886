// What tar made in the unpacking folder, judged before anything of it is
// installed. However tar read the archive, only what it left on disk counts:
// the folder is walked through descriptors (FolderWalk: however deep), each
// entry looked at where it stands without following a link, and a package
// may hold only plain files with one link, folders, and symbolic links that
// lead, every link on the way followed, to something beneath the unpacking
// folder.
#pragma once

#include <string>

class UnpackedTree {
public:
    // Walks the open folder and everything beneath it: why it is refused,
    // or an empty text when it may be installed.
    static std::string Check(int iFolder);
};
