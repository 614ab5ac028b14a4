#include "tests/support/CUnprivileged.h"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

} // namespace

CUnprivileged::CUnprivileged()
{
    if (geteuid() != 0) {
        active = true;
        return;
    }
    getresgid(&realGroup, &effectiveGroup, &savedGroup);
    dumpable = prctl(PR_GET_DUMPABLE);
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        groups.resize(static_cast<size_t>(count));
        groups.resize(static_cast<size_t>(getgroups(count, groups.data())));
    }
    // The real ids change too, since access() asks with them. Groups go first: once the user
    // is nobody they can no longer be changed. Only the saved user stays root, as the way back.
    steppedDown = true;
    active = setgroups(0, nullptr) == 0 && setresgid(kNoGroup, kNoGroup, kNoGroup) == 0 &&
             setresuid(kNobody, kNobody, 0) == 0;
}

CUnprivileged::~CUnprivileged()
{
    if (!steppedDown) {
        return;
    }
    if (setresuid(0, 0, 0) == 0) {
        setresgid(realGroup, effectiveGroup, savedGroup);
        setgroups(groups.size(), groups.data());
    }
    // Changing the user made the process undumpable.
    prctl(PR_SET_DUMPABLE, dumpable);
}
