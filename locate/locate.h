// Finding the folder that holds the game's paks (the data folder).
#pragma once

// Tries `folder` itself, then its "baseq3", "BASEQ3" and "Baseq3" subfolders;
// the first that holds a regular file "pak0.pk3" or "PAK0.PK3" is copied to
// `out` (PATH_SIZE bytes). False, with `out` untouched, when none does.
bool find_data_folder(const char* folder, char* out);

// find_data_folder for a folder that the installation search tries: true when
// `folder` is a folder holding the game, and then it prints "Found Quake III
// Arena in <folder>". Silent otherwise.
bool probe_install_folder(const char* folder, char* out);

// Settles `data_dir` from the places where the game stores install it, or ends
// the run through fail with the not-found message.
void search_installation(char* data_dir);
