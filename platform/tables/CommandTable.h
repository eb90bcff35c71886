// Command tables: the words a program knows, each with a named id, and the
// one lookup of a word. A program names its ids in an enum and lists its
// words in a constexpr array:
//
//     enum FetchCommand : int { k_iFetch = 1, k_iQuit = 2, k_iUnknown = -1 };
//     constexpr vek::Command<FetchCommand> k_aCommands[] = {{k_iFetch, "FETCH"}, {k_iQuit, "QUIT"}};
//     const FetchCommand eId = vek::CommandId(k_aCommands, pszWord, k_iUnknown);
#pragma once

#include <cstddef>
#include <string_view>

namespace vek {

template <typename Id>
struct Command {
    Id id;
    const char* name;
};

// The id of the first entry whose name is the word (case counts), or
// unknown for a word that no entry names.
template <typename Id, size_t N>
constexpr Id CommandId(const Command<Id> (&table)[N], std::string_view word, Id unknown)
{
    for (const Command<Id>& entry : table)
        if (word == entry.name)
            return entry.id;
    return unknown;
}

// The same for a text that may be missing: no text is unknown.
template <typename Id, size_t N>
constexpr Id CommandId(const Command<Id> (&table)[N], const char* pszWord, Id unknown)
{
    return pszWord != nullptr ? CommandId(table, std::string_view(pszWord), unknown) : unknown;
}

}  // namespace vek
