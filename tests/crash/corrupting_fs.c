// A unit that keeps something else than it is given past a size, as a failing or counterfeit
// stick does: a FUSE file system over a backing folder (flat, files only) whose files keep every
// byte written at an offset of LIMIT or more with its bits inverted. Reads give back what is
// kept. Usage: tovrin_corrupting_fs BACKING MOUNTPOINT LIMIT (runs in the foreground until it is
// unmounted).
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Descriptor of the backing folder. main opens it once, before fuse_main, and the handlers reach
// files by name relative to it with the *at calls.
static int backing = -1;
static off_t limit;

// Paths come as "/name"; the backing folder holds them as "name" ("." for the root).
static const char* rel(const char* path) {
    // "/warn.db" becomes "warn.db" and "/" becomes ".". The slash must go, as openat and its kin
    // ignore the folder descriptor for an absolute path.
    return path[1] ? path + 1 : ".";
}

// As in the other handlers, a failure goes back as a negative errno, which is what FUSE expects.
// With fi the open descriptor is asked, which still works once the name has been removed or
// renamed.
static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    if (fi)
        return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    return fstatat(backing, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset, (void)fi, (void)flags;
    // A descriptor of its own for each listing: closedir closes it, and backing has to stay open.
    int fd = openat(backing, rel(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -errno;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -errno;
    }
    for (struct dirent* e; (e = readdir(dir));)
        fill(buf, e->d_name, NULL, 0, 0);
    closedir(dir);
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    int fd = openat(backing, rel(path), fi->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    // Carries the descriptor to the later calls on this file until fs_release closes it.
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    int fd = openat(backing, rel(path), fi->flags | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset,
                   struct fuse_file_info* fi) {
    (void)path;
    // Nothing is inverted back, so the damage done in fs_write is what a reader gets.
    ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int fs_write(const char* path, const char* buf, size_t size, off_t offset,
                    struct fuse_file_info* fi) {
    (void)path;
    // buf is const, so the damage is done in a copy. malloc(0) may return NULL, which would look
    // like lack of memory, hence at least 1.
    char* kept = malloc(size ? size : 1);
    if (!kept)
        return -ENOMEM;
    memcpy(kept, buf, size);
    // With a limit of 1024, a write of 100 bytes at offset 1000 keeps i = 0 to 23 and inverts i =
    // 24 to 99.
    for (size_t i = 0; i < size; ++i)
        if (offset + (off_t)i >= limit)
            kept[i] = (char)~kept[i];
    // The count goes back as for a good write: only reading the file again shows the damage.
    ssize_t n = pwrite((int)fi->fh, kept, size, offset);
    free(kept);
    return n < 0 ? -errno : (int)n;
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    return (datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : -errno;
}

// Only fs_write inverts: a file grown here past limit gets plain zeros.
static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (fi)
        return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
    int fd = openat(backing, rel(path), O_WRONLY);
    if (fd < 0)
        return -errno;
    int r = ftruncate(fd, size) == 0 ? 0 : -errno;
    close(fd);
    return r;
}

static int fs_unlink(const char* path) {
    return unlinkat(backing, rel(path), 0) == 0 ? 0 : -errno;
}

static int fs_rename(const char* from, const char* to, unsigned int flags) {
    // renameat cannot honour flags such as RENAME_NOREPLACE, so they are refused rather than
    // ignored; a plain rename replaces an existing target.
    if (flags)
        return -EINVAL;
    return renameat(backing, rel(from), backing, rel(to)) == 0 ? 0 : -errno;
}

static int fs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (fi)
        return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
    return fchmodat(backing, rel(path), mode, 0) == 0 ? 0 : -errno;
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    if (fi)
        return futimens((int)fi->fh, tv) == 0 ? 0 : -errno;
    return utimensat(backing, rel(path), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fs_statfs(const char* path, struct statvfs* st) {
    (void)path;
    return fstatvfs(backing, st) == 0 ? 0 : -errno;
}

static int fs_fsyncdir(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path, (void)datasync, (void)fi;
    return fsync(backing) == 0 ? 0 : -errno;
}

// Every read comes from here, never from the kernel's cache.
static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    return NULL;
}

// libfuse answers operations without an entry here, such as mkdir, with an error, which keeps the
// folder flat.
static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .unlink = fs_unlink,
    .rename = fs_rename,
    .chmod = fs_chmod,
    .truncate = fs_truncate,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
    .readdir = fs_readdir,
    .fsyncdir = fs_fsyncdir,
    .init = fs_init,
    .create = fs_create,
    .utimens = fs_utimens,
};

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s BACKING MOUNTPOINT LIMIT\n", argv[0]);
        return 2;
    }
    backing = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0) {
        perror(argv[1]);
        return 2;
    }
    limit = (off_t)strtoll(argv[3], NULL, 10);
    // In the foreground, one thread.
    char* args[] = {argv[0], "-f", "-s", argv[2], NULL};
    // 4 leaves out the closing NULL. The call returns once the file system is unmounted, which
    // ends the process.
    return fuse_main(4, args, &operations, NULL);
}
