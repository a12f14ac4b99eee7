// MIME type of a file reply, chosen by the file's extension.
#pragma once

#include <string>

// extension = the file name's extension, lower-cased (empty when it has none);
// "application/misc" for an extension outside the table.
std::string GetMimeType(const std::wstring& path, std::wstring& extension);
