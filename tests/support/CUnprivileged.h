#pragma once

#include <sys/types.h>
#include <vector>

// While alive, file permissions bind this process as they bind an ordinary user, so tests of
// unreadable files and folders run as root too: root's user and group become nobody's and its
// supplementary groups are dropped, and all come back at the end. For anyone else nothing
// changes. Make the test's files while it is alive, so that nobody owns them.
class CUnprivileged
{
public:
    CUnprivileged();
    ~CUnprivileged();
    CUnprivileged(const CUnprivileged&) = delete;
    CUnprivileged& operator=(const CUnprivileged&) = delete;

    // False when root could not step down; the test should then skip.
    bool Active() const { return active; }

private:
    bool steppedDown = false;
    bool active = false;
    gid_t realGroup = 0;
    gid_t effectiveGroup = 0;
    gid_t savedGroup = 0;
    int dumpable = 1;
    std::vector<gid_t> groups;
};
