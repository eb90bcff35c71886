// Removes an entry of an open folder and, when it is a folder, everything
// beneath it, by descriptors (FolderWalk: however deep, no link followed),
// whatever modes its folders were given: the owner gets the rights back on
// each folder before its entries go, which a program without the right to
// override file modes needs for a folder left at 0555 or 0000.
#pragma once

#include <string>

class TreeRemoval {
public:
    // Removes name in the open folder iFolder; nothing there is nothing to
    // remove. Why something could not be removed (the removal stops at
    // it), or an empty text when the name is gone.
    static std::string Remove(int iFolder, const std::string& name);
};
