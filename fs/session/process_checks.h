// Which program asks: the engine treats the programs that stand where the
// file manager stands on Windows in two ways of their own. A whole file that
// a file manager's copy writes streams to the NAS while it is written; an
// attribute-only open of an image by a thumbnailer or a file manager is
// refused, so that pictures are not pulled over the link for thumbnails.
//
// Programs are known by the name of their executable (the last component of
// its path), matched exactly, letter case included; "*" in a listed name
// matches any run of characters ("*-thumbnailer"). The lists come from the
// program's settings through the mount session; these are their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessory {

// The processes that copy for the common file managers.
std::vector<std::u16string> DefaultStreamedCopyPrograms();
// The thumbnailers and the same file managers.
std::vector<std::u16string> DefaultImageProbePrograms();

// `name` matches `pattern`, in which "*" stands for any run of characters.
bool ProgramNameMatches(std::u16string_view pattern, std::u16string_view name);

// The executable name of a running process; empty when it cannot be learnt
// (the process has ended, or is not ours to look at).
std::u16string ProgramNameOf(uint32_t processId);

// The requesting process is a file manager's copying process: its name is
// in the session's streamedCopyPrograms.
bool IsExplorerProcess(uint32_t processId);
// The process is one of the session's image probers.
bool IsImageProbeProcess(uint32_t processId);

// The reported Windows version is 6.x with minor >= 2 (each tested alone).
bool IsNewerWindows();

}  // namespace tessory
