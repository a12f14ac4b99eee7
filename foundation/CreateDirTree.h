// Creation of a folder with its missing parents.
#pragma once

// True when the folder exists afterwards (a trailing "/" is allowed); false for a path
// without a separator that does not exist.
bool CreateDirTree(const char* path);
// As CreateDirTree, but false as soon as a parent cannot be created.
bool CreateDirTreeChecked(const char* path);
