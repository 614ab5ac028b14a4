/*
 * Walks a folder tree depth first through open folder descriptors, sorting each entry into a kind
 * and reporting it to a visitor. WalkFolder builds a CWalk that holds one path string, grown and
 * cut back as the walk goes down and up, and the chain of ancestor folders. Folder lists one
 * folder and passes each name to Entry. Entry stats only as needed, reports files, links and
 * specials, and for a folder lets the visitor skip it, descend through a recursive Folder call, or
 * hand it over. Each callback's answer travels up as a bool, so false anywhere unwinds the whole
 * walk.
 */
#include "platform/common/FolderWalker.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct SCloseDir
{
    // Used as the unique_ptr deleter, so the listing is closed on every way out of Folder.
    void operator()(DIR* dir) const { closedir(dir); }
};

class CWalk
{
public:
    CWalk(std::string root, IFolderVisitor& folderVisitor, const SWalkOptions& walkOptions,
          FolderChain above)
        : path(std::move(root)), visitor(folderVisitor), options(walkOptions),
          ancestors(std::move(above))
    {
    }

    // Takes ownership of `fd`; `path` holds the folder's path.
    bool Folder(int fd)
    {
        struct stat self
        {
        };
        // With the loop check off, self is never filled and IsLoop is false.
        if (IsLoop(fd, self)) {
            close(fd);
            return visitor.OnFolderEnd({EFolderEnd::kLoop, path, 0});
        }
        // fdopendir takes over fd only on success; on failure the fd is still ours and is closed
        // by hand.
        std::unique_ptr<DIR, SCloseDir> dir(fdopendir(fd));
        if (!dir) {
            const int error = errno;
            close(fd);
            return visitor.OnFolderEnd({EFolderEnd::kNotListed, path, error});
        }
        if (options.detectLoops) {
            // Pushed only once the listing has opened, and popped before returning, so the chain
            // matches the folders being listed.
            ancestors.emplace_back(self.st_dev, self.st_ino);
        }
        const size_t folderLength = path.size();
        // A root of "" or "/" gets no extra '/': root "a" gives "a/x", while "/" gives "/x".
        if (!path.empty() && path.back() != '/') {
            path.push_back('/');
        }
        const size_t prefixLength = path.size();
        int listError = 0;
        bool going = true;
        while (going) {
            if (visitor.Stopped()) {
                going = false;
                break;
            }
            errno = 0;
            const dirent* entry = readdir(dir.get());
            if (entry == nullptr) {
                listError = errno;
                break;
            }
            const char* name = entry->d_name;
            // Only "." and ".." are skipped; names such as ".x" or "..x" are walked.
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            path.append(name);
            going = Entry(dirfd(dir.get()), name, entry->d_type, prefixLength);
            // Cut back to the folder's prefix, so the next name replaces this one.
            path.resize(prefixLength);
        }
        dir.reset();
        if (options.detectLoops) {
            ancestors.pop_back();
        }
        path.resize(folderLength);
        // When the visitor stopped the walk, OnFolderEnd is not called for this folder. A listing
        // that ended on a read error still reports kListed, with that errno.
        return going && visitor.OnFolderEnd({EFolderEnd::kListed, path, listError});
    }

private:
    bool IsLoop(int fd, struct stat& self) const
    {
        // Compares by device and inode; an fstat failure counts as no loop.
        if (options.detectLoops && fstat(fd, &self) == 0) {
            for (const auto& [dev, ino] : ancestors) {
                if (dev == self.st_dev && ino == self.st_ino) {
                    return true;
                }
            }
        }
        return false;
    }

    bool HandOver(int fd)
    {
        struct stat self
        {
        };
        if (IsLoop(fd, self)) {
            close(fd);
            return visitor.OnFolderEnd({EFolderEnd::kLoop, path, 0});
        }
        // The fd passes to the visitor. The chain it gets holds this folder's ancestors, because
        // the handed-over folder is not pushed here.
        return visitor.OnHandOver({fd, path, ancestors});
    }

    bool Report(EWalkKind kind, int folderFd, const char* name, size_t prefixLength,
                const struct stat* info, int error = 0)
    {
        return visitor.OnEntry({kind, folderFd, name, path, prefixLength, info, error}) !=
               EWalkNext::kStop;
    }

    // `path` holds the entry's path.
    bool Entry(int folderFd, const char* name, unsigned char type, size_t prefixLength)
    {
        struct stat st;
        bool haveStat = false;
        // Without entry types, every entry is stat'ed once. DT_REG is stat'ed anyway, since a file
        // is reported with its stat.
        if (!options.useEntryTypes) {
            type = DT_UNKNOWN;
        }
        if (type == DT_UNKNOWN || type == DT_REG) {
            // AT_SYMLINK_NOFOLLOW stats a link itself, so the type taken below is the entry's own.
            if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return Report(EWalkKind::kNotFound, folderFd, name, prefixLength, nullptr, errno);
            }
            haveStat = true;
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
            if (type == DT_REG) {
                return Report(EWalkKind::kFile, folderFd, name, prefixLength, &st);
            }
        }
        if (type == DT_DIR) {
            const EWalkNext next = visitor.OnEntry({EWalkKind::kFolder, folderFd, name, path,
                                                    prefixLength, haveStat ? &st : nullptr, 0});
            // kContinue skips the folder and goes on; only kStop ends the walk.
            if (next != EWalkNext::kDescend && next != EWalkNext::kHandOver) {
                return next != EWalkNext::kStop;
            }
            // O_NOFOLLOW makes the open fail, instead of following, if the name is a link by now.
            const int fd = openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                return visitor.OnFolderEnd({EFolderEnd::kNotOpened, path, errno});
            }
            return next == EWalkNext::kHandOver ? HandOver(fd) : Folder(fd);
        }
        if (type == DT_LNK) {
            if (!options.lookThroughLinks) {
                return Report(EWalkKind::kLink, folderFd, name, prefixLength,
                              haveStat ? &st : nullptr);
            }
            // Flags 0 follow the link, and the target's kind decides the report. A folder target
            // is only reported, never entered.
            if (fstatat(folderFd, name, &st, 0) != 0) {
                return Report(EWalkKind::kBrokenLink, folderFd, name, prefixLength, nullptr, errno);
            }
            const EWalkKind kind = S_ISREG(st.st_mode)   ? EWalkKind::kLinkToFile
                                   : S_ISDIR(st.st_mode) ? EWalkKind::kLinkToFolder
                                                         : EWalkKind::kLinkToSpecial;
            return Report(kind, folderFd, name, prefixLength, &st);
        }
        // Reached for a FIFO, socket or device node; only an entry whose type came from the
        // listing still needs its stat here.
        if (!haveStat && fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return Report(EWalkKind::kNotFound, folderFd, name, prefixLength, nullptr, errno);
        }
        return Report(EWalkKind::kSpecial, folderFd, name, prefixLength, &st);
    }

    // The path of the entry being handled; every level of the walk shares it.
    std::string path;
    IFolderVisitor& visitor;
    const SWalkOptions& options;
    // The folders above the one being listed, kept only with detectLoops.
    FolderChain ancestors;
};

} // namespace

bool WalkFolder(int folderFd, std::string path, IFolderVisitor& visitor,
                const SWalkOptions& options, FolderChain ancestors)
{
    CWalk walk(std::move(path), visitor, options, std::move(ancestors));
    return walk.Folder(folderFd);
}
