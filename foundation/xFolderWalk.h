// Walks over the entries of a folder, optionally through its subfolders, that list, hand
// over, delete, copy or move what passes their filters. The folder may be given with or
// without its trailing "/". A symbolic link is an entry like a file: it is never walked into,
// so no walk reaches outside the tree it was given.
//
// Extension filters hold the dot (".txt"). xListFiles, xDeleteFiles, xCopyFiles, xMoveFiles,
// xCopyDirTree and xCopyNewerFiles compare the lower-cased extension of the entry's name (""
// and "*.*" pass all); xEnumFiles and xListFilesByExt compare the extension exactly ("" passes
// all); xDeleteOldFiles first trims the filter, drops "*.*" and turns "*." into ".".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/xDateTime.h"

typedef bool (*xEnumFilesCallback)(std::wstring path, void* context);

// Appends full paths (or bare names); a folder walked into is listed after its contents.
bool xListFiles(std::wstring folder, std::vector<std::wstring>& list, std::wstring ext,
                bool recursive, bool namesOnly);
// Deletes the passing files, then removes the folder when it is empty.
bool xDeleteFiles(std::wstring folder, std::wstring ext, bool recursive);
// Copies the passing files, replacing existing ones; the destination is made on first use.
bool xCopyFiles(std::wstring source, std::wstring destination, std::wstring ext, bool recursive);
// Moves the passing files (never over an existing name), then removes the emptied source.
bool xMoveFiles(std::wstring source, std::wstring destination, std::wstring ext, bool recursive);
// Copies the passing files that the destination does not hold yet.
bool xCopyDirTree(std::wstring source, std::wstring destination, std::wstring ext,
                  bool recursive);
// As xCopyDirTree, for files last written (local time) after `time`.
bool xCopyNewerFiles(std::wstring source, std::wstring destination, std::wstring ext,
                     bool recursive, xDateTime time);
// Hands each passing file (never a folder) to the callback; its false ends this folder's walk
// with false.
bool xEnumFiles(std::wstring folder, bool recursive, std::wstring ext,
                xEnumFilesCallback callback, void* context);
bool xListFilesByExt(std::wstring folder, bool recursive, std::wstring ext,
                     std::vector<std::wstring>& list);
// Deletes the folder with everything in it; true also when it is missing.
bool xDeleteDirTree(std::wstring folder);
// Deletes the passing files whose name contains `nameFilter` and that are more than `days`
// whole days old; a file whose time cannot be read is kept. With removeEmptied, a folder all
// of whose entries passed is removed when it ends up empty.
void xDeleteOldFiles(std::wstring folder, int32_t days, std::wstring ext, std::wstring nameFilter,
                     bool recursive, bool removeEmptied);
