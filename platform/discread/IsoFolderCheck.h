#pragma once

#include <string>

// Walks each folder tree of an ISO 9660 image straight from its directory records (the
// primary tree with Rock Ridge's relocated folders, and every supplementary tree such as
// Joliet's) and fails, saying where, when a folder is met twice: an image whose folders loop
// would make a reader that trusts them recurse without end. `fd` is the open image.
bool CheckIsoFolders(int fd, std::string& damage);
