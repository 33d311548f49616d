/*
 * A preloaded library that makes the system calls of tvx fail, or pause,
 * exactly where a test wants it, so that every stop of the program can be
 * reached for real on a machine where root may open and rename anything.
 *
 * Load it with LD_PRELOAD. Without TVX_SHIM_RULES it changes nothing.
 *
 * TVX_SHIM_RULES   rules separated by ';', each  FUNC:NTH:ACTION[:PATTERN]
 *
 *   FUNC     open      every open, open64, openat, openat64, __open_2 ...
 *            create    the same calls, only those with O_CREAT
 *            read  write  pread  copy_file_range  fdatasync  close
 *            renameat2  rename  link  unlink  opendir  fchmod  fchown
 *            fsync  fsetxattr  exchange  stat  sync_file_range
 *            (exchange is a renameat2 with RENAME_EXCHANGE, renameat2 any
 *            other one; stat counts stat, lstat, fstat and fstatat, the
 *            looks that decide what a name stands for)
 *            (opendir counts fdopendir too: a directory listed through a
 *            descriptor; link counts linkat, unlink unlinkat, rename
 *            renameat, fsetxattr fremovexattr too)
 *   NTH      N   only the Nth call that matches the rule (counted from 1)
 *            N+  the Nth call and every later one
 *   ACTION   an errno name (ENOSPC, EIO, EACCES, ...) or number: the call
 *              fails with it and does nothing (close still closes its
 *              descriptor, as the kernel does whatever close reports)
 *            announce  write a line "PID FUNC N NAME\n" to
 *                      TVX_SHIM_NOTIFY_FD (the process id, the rule's
 *                      function, the call's number among those the rule
 *                      counts, the path) and go on with the call
 *            gate      announce, then wait for one byte on TVX_SHIM_GATE_FD
 *                      (or its end of file) before the call goes on; a
 *                      signal caught meanwhile does not end the wait, so
 *                      every byte the test sends opens its own gate
 *            slow      announce and wait likewise, but a signal caught
 *                      meanwhile ends the wait and makes the call fail
 *                      with EINTR, as a slow device's read or write would
 *                      (the test sends no byte then)
 *            short     read or write at most half of what was asked (at
 *                      least one byte): a short transfer, not a failure
 *   PATTERN  which calls the rule counts. A shell pattern (fnmatch) is
 *            matched against the last component of the path (the first
 *            path of renameat2, rename and link; '>' before the pattern
 *            takes their second path instead); a pattern holding a '/' is
 *            matched against the whole path. For the calls on a descriptor
 *            the path is the one the descriptor was opened under (for
 *            copy_file_range: the descriptor written). "#N" matches
 *            descriptor N only.
 *            A file made without a name (O_TMPFILE) is called TVX#####.TMP
 *            in its directory, at its open and on its descriptor, so that
 *            a rule for the work file (TVX*.TMP) holds for its unnamed and
 *            its named form alike. A path /proc/self/fd/N (an open or a
 *            link through it) stands for descriptor N's file.
 *            "%N" matches the Nth work file that the run made, whatever
 *            thread calls on it: a work file is made by an open with
 *            O_TMPFILE or by an open that creates a name of the form
 *            TVX?????.TMP, and gets its number when that open succeeds (an
 *            open that fails, such as an O_TMPFILE refused before the
 *            named form is tried, is a try at the next number and gives
 *            none away). The rule then counts those opens, the calls on
 *            the descriptor the making open gave (until it is closed: a
 *            descriptor number used again later is another file, also
 *            after a close the shim does not see, as far as the inode
 *            number, birth time and generation tell files apart), and the
 *            calls on the work file's drawn name (from its named create,
 *            or from the link that names an unnamed one, once that link
 *            has succeeded; the name keeps the number when it holds the
 *            file's old contents after the swap, up to their removal).
 *            The old contents' own descriptor is not the work file's.
 *            '>' takes the second path here too; a link's second path is
 *            the number of the file linked. The numbers follow the order
 *            of the making opens on the program's main thread. A work file
 *            made on another thread (for a file read ahead of its turn)
 *            gets its number at the first call that the main thread makes
 *            on its descriptor, its close aside, so the numbers follow the
 *            order in which the main thread takes the work files up; one
 *            that it never takes up (closed unused) gets none, and its
 *            making open matches no "%N".
 *            Without a pattern every call counts, except that calls on the
 *            descriptors 0, 1 and 2 count only for a "#N" pattern: the
 *            console is never touched unless a rule asks for it.
 *
 * TVX_SHIM_NOTIFY_FD  descriptor the announcements are written to; without
 *                     it nothing is announced.
 * TVX_SHIM_GATE_FD    descriptor a gate waits on; without it a gate only
 *                     announces.
 * TVX_SHIM_NOTIFY_IDS when set (to anything but "" or "0"), each announcement
 *                     also tells which file the call is about, so that a
 *                     test can follow one file through calls on its name,
 *                     on its descriptors and on the temporary names it
 *                     passes through: "PID FUNC N FD INODE NAME", where FD
 *                     is the call's descriptor (-1 for a call on a path)
 *                     and INODE the inode number of the file that the
 *                     descriptor stands for, or that the path names just
 *                     before the call (0 for a name that names nothing
 *                     yet, and for the open that makes a file without a
 *                     name); a call on two paths (renameat2, rename, link)
 *                     adds a tab and its second path.
 * TVX_SHIM_NOTIFY_THREADS when set (likewise), the first field of each
 *                     announcement is "PID/TID", TID the kernel's id of the
 *                     thread that made the call: the program's main thread
 *                     is the one whose TID is the PID. A reader of the
 *                     forms above that takes the leading digits of the
 *                     first field as the process id reads both forms.
 *
 * The calls of every thread count, in one order: the order in which the
 * threads reach the shim, which decides under one lock which rules a call
 * matches and which of them fire. The announcements, gates and waits of
 * the rules that fired come after that lock is let go, so that a thread
 * held at a gate never holds up another thread's calls; only another gate
 * waits for it. The gates open in the order they were announced: each
 * byte on TVX_SHIM_GATE_FD opens the longest-waiting gate (a slow wait
 * that a signal ended leaves the line without taking a byte), so a test
 * that answers the announcements one by one opens exactly the gate it
 * answers, whatever thread waits there. The end of file opens every gate,
 * and every later one at once. A call that a signal handler makes while
 * its thread waits at a gate is counted and announced but not held.
 * Where calls of several threads match one rule, which of them is the Nth
 * depends on timing: a test that must hit one call names its file (by
 * name, by descriptor, or as the Nth work file).
 *
 * Every rule that matches a call counts it. The rules that fire act in the
 * order they are given; once every announcement and wait is done, the call
 * fails with the first failure among them, if any. Examples:
 *
 *   write:1:ENOSPC:TVX*.TMP          the first write of a work file fails
 *   renameat2:2+:EBUSY               every rename from the second one on
 *   read:2:gate:big.txt              pause before the second read of big.txt
 *   fsync:1:EIO:%3                   the sync of the third work file fails,
 *                                    whatever thread makes it
 *
 * Written in C without the sanitizers' instrumentation, so that it loads
 * the same way into a plain and into a sanitized binary. Its own calls go
 * to the real functions (or straight to the kernel), never through its
 * wrappers; while it holds its lock, every signal is blocked on the
 * calling thread, so that a handler's call cannot come back into it.
 */
#define _GNU_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <linux/fs.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum func {
    F_OPEN,
    F_CREATE,
    F_READ,
    F_WRITE,
    F_PREAD,
    F_COPY_FILE_RANGE,
    F_FDATASYNC,
    F_CLOSE,
    F_RENAMEAT2,
    F_RENAME,
    F_LINK,
    F_UNLINK,
    F_OPENDIR,
    F_FCHMOD,
    F_FCHOWN,
    F_FSYNC,
    F_FSETXATTR,
    F_EXCHANGE,
    F_STAT,
    F_SYNC_FILE_RANGE,
    F_COUNT
};

static const char *const func_names[F_COUNT] = {
    "open",      "create",    "read",   "write",  "pread",   "copy_file_range", "fdatasync", "close",
    "renameat2", "rename",    "link",   "unlink", "opendir", "fchmod",          "fchown",
    "fsync",     "fsetxattr", "exchange",  "stat",   "sync_file_range",
};

enum action { A_FAIL, A_ANNOUNCE, A_GATE, A_SLOW, A_SHORT };

enum { MAX_RULES = 32, MAX_PATTERN = 256 };

struct rule {
    enum func func;
    unsigned long nth;
    bool and_later;
    enum action action;
    int error;
    bool second_path;
    bool fd_only;
    int fd;
    unsigned long work_file; /* "%N": the Nth work file made; 0: none */
    char pattern[MAX_PATTERN];
    unsigned long seen;      /* under count_lock */
};

static struct rule rules[MAX_RULES];
static int rule_count;
static int notify_fd = -1;
static int gate_fd = -1;
static bool notify_ids;
static bool notify_threads;
static bool numbers_wanted;  /* some rule names a work file by its number */
static bool configured;

/* The rules' counts and the work files' numbers: one call at a time. */
static pthread_mutex_t count_lock = PTHREAD_MUTEX_INITIALIZER;

/* What the rules decided for one call. */
struct verdict {
    int error;        /* nonzero: fail the call with it */
    bool shorten;
    bool making;      /* an open that makes a work file */
};

/* ---- the real functions ------------------------------------------------ */

#define REAL(name) real_##name
#define DECLARE_REAL(ret, name, ...) static ret (*real_##name)(__VA_ARGS__)

DECLARE_REAL(int, open, const char *, int, ...);
DECLARE_REAL(int, open64, const char *, int, ...);
DECLARE_REAL(int, openat, int, const char *, int, ...);
DECLARE_REAL(int, openat64, int, const char *, int, ...);
DECLARE_REAL(int, __open_2, const char *, int);
DECLARE_REAL(int, __open64_2, const char *, int);
DECLARE_REAL(int, __openat_2, int, const char *, int);
DECLARE_REAL(int, __openat64_2, int, const char *, int);
DECLARE_REAL(ssize_t, read, int, void *, size_t);
DECLARE_REAL(ssize_t, write, int, const void *, size_t);
DECLARE_REAL(ssize_t, pread, int, void *, size_t, off_t);
DECLARE_REAL(ssize_t, pread64, int, void *, size_t, off_t);
DECLARE_REAL(ssize_t, copy_file_range, int, off_t *, int, off_t *, size_t, unsigned int);
DECLARE_REAL(int, fdatasync, int);
DECLARE_REAL(int, close, int);
DECLARE_REAL(int, renameat2, int, const char *, int, const char *, unsigned int);
DECLARE_REAL(int, rename, const char *, const char *);
DECLARE_REAL(int, renameat, int, const char *, int, const char *);
DECLARE_REAL(int, link, const char *, const char *);
DECLARE_REAL(int, unlink, const char *);
DECLARE_REAL(DIR *, opendir, const char *);
DECLARE_REAL(DIR *, fdopendir, int);
DECLARE_REAL(int, fchmod, int, mode_t);
DECLARE_REAL(int, fchown, int, uid_t, gid_t);
DECLARE_REAL(int, linkat, int, const char *, int, const char *, int);
DECLARE_REAL(int, unlinkat, int, const char *, int);
DECLARE_REAL(int, fsync, int);
DECLARE_REAL(int, fsetxattr, int, const char *, const void *, size_t, int);
DECLARE_REAL(int, fremovexattr, int, const char *);
DECLARE_REAL(int, stat, const char *, struct stat *);
DECLARE_REAL(int, stat64, const char *, struct stat64 *);
DECLARE_REAL(int, lstat, const char *, struct stat *);
DECLARE_REAL(int, lstat64, const char *, struct stat64 *);
DECLARE_REAL(int, fstat, int, struct stat *);
DECLARE_REAL(int, fstat64, int, struct stat64 *);
DECLARE_REAL(int, fstatat, int, const char *, struct stat *, int);
DECLARE_REAL(int, fstatat64, int, const char *, struct stat64 *, int);
DECLARE_REAL(int, sync_file_range, int, off64_t, off64_t, unsigned int);

/* dlsym hands back an object pointer; copying its bytes keeps the
   conversion to a function pointer within what ISO C allows. */
static void resolve(void *slot, const char *name) {
    void *address = dlsym(RTLD_NEXT, name);
    memcpy(slot, &address, sizeof address);
}

#define RESOLVE(name)                                    \
    do {                                                 \
        if (real_##name == NULL) resolve(&real_##name, #name); \
    } while (0)

/* Every real function is looked up at load, before the program can start
   a thread: the wrappers then only read the pointers. (A call made before
   the load is done, by another library's constructor, looks its own up.) */
static void resolve_all(void) {
    RESOLVE(open);
    RESOLVE(open64);
    RESOLVE(openat);
    RESOLVE(openat64);
    RESOLVE(__open_2);
    RESOLVE(__open64_2);
    RESOLVE(__openat_2);
    RESOLVE(__openat64_2);
    RESOLVE(read);
    RESOLVE(write);
    RESOLVE(pread);
    RESOLVE(pread64);
    RESOLVE(copy_file_range);
    RESOLVE(fdatasync);
    RESOLVE(close);
    RESOLVE(renameat2);
    RESOLVE(rename);
    RESOLVE(renameat);
    RESOLVE(link);
    RESOLVE(unlink);
    RESOLVE(opendir);
    RESOLVE(fdopendir);
    RESOLVE(fchmod);
    RESOLVE(fchown);
    RESOLVE(linkat);
    RESOLVE(unlinkat);
    RESOLVE(fsync);
    RESOLVE(fsetxattr);
    RESOLVE(fremovexattr);
    RESOLVE(stat);
    RESOLVE(stat64);
    RESOLVE(lstat);
    RESOLVE(lstat64);
    RESOLVE(fstat);
    RESOLVE(fstat64);
    RESOLVE(fstatat);
    RESOLVE(fstatat64);
    RESOLVE(sync_file_range);
}

/* ---- configuration ----------------------------------------------------- */

struct errno_name {
    const char *name;
    int value;
};

static const struct errno_name errno_names[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},   {"EINTR", EINTR},     {"EIO", EIO},
    {"EBADF", EBADF},   {"EAGAIN", EAGAIN},   {"ENOMEM", ENOMEM},   {"EACCES", EACCES},
    {"EBUSY", EBUSY},   {"EEXIST", EEXIST},   {"EXDEV", EXDEV},     {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR}, {"EINVAL", EINVAL},   {"ENFILE", ENFILE},   {"EMFILE", EMFILE},
    {"ETXTBSY", ETXTBSY}, {"EFBIG", EFBIG},   {"ENOSPC", ENOSPC},   {"EROFS", EROFS},
    {"EMLINK", EMLINK}, {"ENAMETOOLONG", ENAMETOOLONG}, {"ENOSYS", ENOSYS}, {"ELOOP", ELOOP},
    {"EOPNOTSUPP", EOPNOTSUPP}, {"EDQUOT", EDQUOT}, {"ESTALE", ESTALE}, {"ENXIO", ENXIO},
    {"EPIPE", EPIPE},
};

static bool parse_error(const char *text, int *error) {
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i) {
        if (strcmp(text, errno_names[i].name) == 0) {
            *error = errno_names[i].value;
            return true;
        }
    }
    char *end;
    long value = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value <= 0) return false;
    *error = (int)value;
    return true;
}

static bool parse_fd(const char *name, int *fd) {
    const char *text = getenv(name);
    if (text == NULL || *text == '\0') return false;
    char *end;
    long value = strtol(text, &end, 10);
    if (*end != '\0' || value < 0) return false;
    *fd = (int)value;
    return true;
}

/* A rule that cannot be read is a mistake in a test: say so on the
   error stream and end at once, rather than run without the fault. */
static void refuse(const char *rule_text, const char *why) {
    char line[512];
    int length = snprintf(line, sizeof line, "fault shim: rule \"%s\": %s\n", rule_text, why);
    if (length > 0) {
        RESOLVE(write);
        (void)!REAL(write)(2, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    }
    _exit(125);
}

static void parse_rule(char *text) {
    char original[512];
    snprintf(original, sizeof original, "%s", text);
    if (rule_count == MAX_RULES) refuse(original, "too many rules");
    struct rule *r = &rules[rule_count];
    memset(r, 0, sizeof *r);

    char *func = text;
    char *nth = strchr(func, ':');
    if (nth == NULL) refuse(original, "expected FUNC:NTH:ACTION[:PATTERN]");
    *nth++ = '\0';
    char *action = strchr(nth, ':');
    if (action == NULL) refuse(original, "expected FUNC:NTH:ACTION[:PATTERN]");
    *action++ = '\0';
    char *pattern = strchr(action, ':');
    if (pattern != NULL) *pattern++ = '\0';

    int f = 0;
    while (f < F_COUNT && strcmp(func, func_names[f]) != 0) ++f;
    if (f == F_COUNT) refuse(original, "unknown function");
    r->func = (enum func)f;

    char *end;
    r->nth = strtoul(nth, &end, 10);
    if (end == nth || r->nth == 0) refuse(original, "NTH must be a number from 1");
    if (*end == '+') {
        r->and_later = true;
        ++end;
    }
    if (*end != '\0') refuse(original, "NTH must be N or N+");

    if (strcmp(action, "announce") == 0) {
        r->action = A_ANNOUNCE;
    } else if (strcmp(action, "gate") == 0) {
        r->action = A_GATE;
    } else if (strcmp(action, "slow") == 0) {
        r->action = A_SLOW;
    } else if (strcmp(action, "short") == 0) {
        r->action = A_SHORT;
    } else if (parse_error(action, &r->error)) {
        r->action = A_FAIL;
    } else {
        refuse(original, "unknown action");
    }

    if (pattern != NULL && *pattern != '\0') {
        if (pattern[0] == '#') {
            long fd = strtol(pattern + 1, &end, 10);
            if (end == pattern + 1 || *end != '\0' || fd < 0) refuse(original, "#N needs a number");
            r->fd_only = true;
            r->fd = (int)fd;
        } else {
            if (pattern[0] == '>') {
                r->second_path = true;
                ++pattern;
            }
            if (pattern[0] == '%') {
                r->work_file = strtoul(pattern + 1, &end, 10);
                if (pattern[1] < '0' || pattern[1] > '9' || *end != '\0' || r->work_file == 0) {
                    refuse(original, "%N needs a number from 1");
                }
                numbers_wanted = true;
            } else {
                if (strlen(pattern) >= MAX_PATTERN) refuse(original, "pattern too long");
                strcpy(r->pattern, pattern);
            }
        }
    }
    ++rule_count;
}

static bool is_set(const char *name) {
    const char *text = getenv(name);
    return text != NULL && *text != '\0' && strcmp(text, "0") != 0;
}

static void configure(void) {
    if (configured) return;
    configured = true;
    if (!parse_fd("TVX_SHIM_NOTIFY_FD", &notify_fd)) notify_fd = -1;
    if (!parse_fd("TVX_SHIM_GATE_FD", &gate_fd)) gate_fd = -1;
    notify_ids = is_set("TVX_SHIM_NOTIFY_IDS");
    notify_threads = is_set("TVX_SHIM_NOTIFY_THREADS");
    const char *text = getenv("TVX_SHIM_RULES");
    if (text == NULL) return;
    char copy[4096];
    if (strlen(text) >= sizeof copy) refuse(text, "rules too long");
    strcpy(copy, text);
    char *save = NULL;
    for (char *one = strtok_r(copy, ";", &save); one != NULL; one = strtok_r(NULL, ";", &save)) {
        if (*one != '\0') parse_rule(one);
    }
}

__attribute__((constructor)) static void configure_at_load(void) {
    resolve_all();
    configure();
}

/* ---- matching ---------------------------------------------------------- */

static const char unnamed_name[] = "TVX#####.TMP";
/* The names a work file is made under. */
static const char work_name_form[] = "TVX?????.TMP";

/* The path a descriptor was opened under, as the kernel keeps it. */
static bool path_of_fd(int fd, char *path, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, size - 1);
    if (n < 0) return false;
    path[n] = '\0';
    static const char deleted[] = " (deleted)";
    size_t length = (size_t)n;
    if (length > sizeof deleted - 1 && strcmp(path + length - (sizeof deleted - 1), deleted) == 0) {
        length -= sizeof deleted - 1;
        path[length] = '\0';
    }
    /* An unnamed file shows as "DIR/#INODE": it is called by the work
       file's name form instead. */
    char *slash = strrchr(path, '/');
    if (slash != NULL && slash[1] == '#' && slash[2] != '\0' && strspn(slash + 2, "0123456789") == strlen(slash + 2)) {
        if ((size_t)(slash + 1 - path) + sizeof unnamed_name <= size) strcpy(slash + 1, unnamed_name);
    }
    return true;
}

/* The descriptor N of a path /proc/self/fd/N, or -1. */
static int fd_through_proc(const char *path) {
    static const char proc_fd[] = "/proc/self/fd/";
    if (path == NULL || strncmp(path, proc_fd, sizeof proc_fd - 1) != 0) return -1;
    const char *digits = path + sizeof proc_fd - 1;
    if (*digits < '0' || *digits > '9') return -1;
    return atoi(digits);
}

/* A path /proc/self/fd/N stands for descriptor N's file: its path, kept
   in `buffer`, is the one matched and announced. */
static const char *through_proc(const char *path, char *buffer, size_t size) {
    int fd = fd_through_proc(path);
    if (fd < 0) return path;
    return path_of_fd(fd, buffer, size) ? buffer : path;
}

static const char *last_component(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

static bool name_matches(const struct rule *r, const char *path) {
    if (r->pattern[0] == '\0') return true;
    if (path == NULL) return false;
    const char *subject = strchr(r->pattern, '/') != NULL ? path : last_component(path);
    return fnmatch(r->pattern, subject, 0) == 0;
}

/* The entry a call on a path is about: `path` from the directory `dir`,
   the last component followed or not as the call itself does. */
struct subject {
    int dir;
    const char *path;
    bool follow;
};

/* One call as the rules see it. */
struct call {
    enum func func;
    const char *path;        /* its path, matched and announced (NULL: none) */
    const char *path2;       /* the second path of renameat2, rename and link */
    int fd;                  /* its descriptor, or -1 for a call on a path */
    const struct subject *who;  /* the entry a call on a path is about, for the inode */
    const char *given_path;  /* the first path as the program gave it (NULL: `path`) */
    bool making;             /* an open that makes a work file */
};

/* The inode number of the file that `fd`, or else `who`, stands for; 0
   when there is none. Asked of the kernel directly, so that the look is
   no call of the program's. */
static unsigned long long inode_of(int fd, const struct subject *who) {
    struct stat st;
    long result;
    if (fd >= 0) {
        result = syscall(SYS_newfstatat, fd, "", &st, AT_EMPTY_PATH);
    } else if (who != NULL && who->path != NULL) {
        result = syscall(SYS_newfstatat, who->dir, who->path, &st, who->follow ? 0 : AT_SYMLINK_NOFOLLOW);
    } else {
        return 0;
    }
    return result == 0 ? (unsigned long long)st.st_ino : 0;
}

/* A link through /proc/self/fd stands for the descriptor's file: the
   magic link is followed, whatever the call does with a link. */
static bool follows(const char *path, bool follow) {
    return follow || fd_through_proc(path) >= 0;
}

/* ---- the work files, numbered as they are made --------------------------
   Kept under count_lock, and only where a rule asks for a number. */

/* Which file a descriptor stands for: its device and inode number, and its
   birth time and generation where the filesystem keeps them, since a freed
   inode's number is given to the next file made. */
struct identity {
    unsigned long long dev, ino;
    long long born_sec;
    unsigned born_nsec;
    long generation;
};

struct work_file {
    int fd;                   /* the descriptor its making open gave; -1 once closed */
    struct identity id;
    char name[NAME_MAX + 1];  /* its drawn name once it has one, else "" */
};

static struct work_file *work_files;  /* [N - 1] is the Nth made */
static unsigned long work_files_made;
static unsigned long work_files_room;

/* Made on another thread and not yet taken up by the main thread. */
enum { MAX_UNTAKEN = 256 };
static struct work_file untaken[MAX_UNTAKEN];
static int untaken_count;

static bool on_main_thread(void) { return (pid_t)syscall(SYS_gettid) == getpid(); }

/* Asked of the kernel directly, so that the look is no call of the
   program's. */
static bool identity_of(int fd, struct identity *id) {
    struct statx st;
    if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return false;
    id->dev = ((unsigned long long)st.stx_dev_major << 32) | st.stx_dev_minor;
    id->ino = st.stx_ino;
    bool born = (st.stx_mask & STATX_BTIME) != 0;
    id->born_sec = born ? st.stx_btime.tv_sec : 0;
    id->born_nsec = born ? st.stx_btime.tv_nsec : 0;
    id->generation = 0;
    if (syscall(SYS_ioctl, fd, FS_IOC_GETVERSION, &id->generation) != 0) id->generation = 0;
    return true;
}

static bool same_identity(const struct identity *a, const struct identity *b) {
    return a->dev == b->dev && a->ino == b->ino && a->born_sec == b->born_sec && a->born_nsec == b->born_nsec &&
           a->generation == b->generation;
}

/* The number of the work file that `fd` stands for, or 0. */
static unsigned long number_of_fd(int fd) {
    if (fd < 0) return 0;
    for (unsigned long n = work_files_made; n > 0; --n) {
        struct work_file *w = &work_files[n - 1];
        if (w->fd != fd) continue;
        /* A descriptor closed by a call the shim does not see may have
           been given to another file since. */
        struct identity now;
        if (identity_of(fd, &now) && same_identity(&now, &w->id)) return n;
        w->fd = -1;
        return 0;
    }
    return 0;
}

/* The number of the work file that `path` names: through /proc/self/fd,
   or by its drawn name. */
static unsigned long number_of_path(const char *path) {
    if (path == NULL) return 0;
    int fd = fd_through_proc(path);
    if (fd >= 0) return number_of_fd(fd);
    const char *name = last_component(path);
    for (unsigned long n = work_files_made; n > 0; --n) {
        if (work_files[n - 1].name[0] != '\0' && strcmp(work_files[n - 1].name, name) == 0) return n;
    }
    return 0;
}

static void keep_name(struct work_file *w, const char *path) {
    snprintf(w->name, sizeof w->name, "%s", last_component(path));
}

static struct work_file *next_numbered(void) {
    if (work_files_made == work_files_room) {
        unsigned long room = work_files_room == 0 ? 64 : 2 * work_files_room;
        struct work_file *more = realloc(work_files, room * sizeof *more);
        if (more == NULL) return NULL;
        work_files = more;
        work_files_room = room;
    }
    return &work_files[work_files_made];
}

/* The main thread calls on `fd` (not to close it): a work file made on
   another thread for it takes the next number now. */
static void take_up(int fd) {
    for (int i = 0; i < untaken_count; ++i) {
        if (untaken[i].fd != fd) continue;
        struct identity now;
        bool same = identity_of(fd, &now) && same_identity(&now, &untaken[i].id);
        struct work_file *w = same ? next_numbered() : NULL;
        if (w != NULL) {
            *w = untaken[i];
            ++work_files_made;
        }
        untaken[i] = untaken[--untaken_count];
        return;
    }
}

/* A making open gave `fd`: the next number is the file's, where the main
   thread made it. */
static void note_made(int fd, const char *path, bool unnamed) {
    if (!on_main_thread()) {
        if (untaken_count == MAX_UNTAKEN) return;
        struct work_file *u = &untaken[untaken_count];
        if (!identity_of(fd, &u->id)) return;
        u->fd = fd;
        u->name[0] = '\0';
        if (!unnamed) keep_name(u, path);
        ++untaken_count;
        return;
    }
    if (work_files_made == work_files_room) {
        unsigned long room = work_files_room == 0 ? 64 : 2 * work_files_room;
        struct work_file *more = realloc(work_files, room * sizeof *more);
        if (more == NULL) return;
        work_files = more;
        work_files_room = room;
    }
    struct work_file *w = &work_files[work_files_made];
    if (!identity_of(fd, &w->id)) return;
    w->fd = fd;
    w->name[0] = '\0';
    if (!unnamed) keep_name(w, path);
    ++work_files_made;
}

/* ---- announcing -------------------------------------------------------- */

/* One rule that fired for a call, and what it announces. */
struct fired {
    const struct rule *rule;
    unsigned long seen;  /* the call's number among those the rule counts */
    const char *name;    /* the path announced */
};

static void announce(const struct fired *what, const struct call *c) {
    if (notify_fd < 0) return;
    char who[48];
    if (notify_threads) {
        snprintf(who, sizeof who, "%ld/%ld", (long)getpid(), (long)syscall(SYS_gettid));
    } else {
        snprintf(who, sizeof who, "%ld", (long)getpid());
    }
    const char *name = what->name != NULL ? what->name : "";
    char line[2 * PATH_MAX + 128];
    int length;
    if (notify_ids) {
        int saved_errno = errno;
        unsigned long long inode = inode_of(c->fd, c->who);
        errno = saved_errno;
        length = snprintf(line, sizeof line, "%s %s %lu %d %llu %s%s%s\n", who, func_names[what->rule->func],
                          what->seen, c->fd, inode, name, c->path2 != NULL ? "\t" : "",
                          c->path2 != NULL ? c->path2 : "");
    } else {
        length = snprintf(line, sizeof line, "%s %s %lu %s\n", who, func_names[what->rule->func], what->seen, name);
    }
    if (length <= 0) return;
    if ((size_t)length >= sizeof line) length = (int)sizeof line - 1;
    const char *at = line;
    size_t left = (size_t)length;
    while (left > 0) {
        ssize_t n = REAL(write)(notify_fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        left -= (size_t)n;
    }
}

/* ---- the gate -------------------------------------------------------------
   The calls held at the gate wait in line, in the order of their
   announcements; only the first in line reads the gate, so that each byte
   opens the gate that has waited longest. */

struct waiter {
    struct waiter *next;
};

static pthread_mutex_t gate_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gate_turn = PTHREAD_COND_INITIALIZER;
static struct waiter *first_waiter, *last_waiter;
static bool gate_gone;  /* the test's end is closed: every gate is open */
/* This thread waits at a gate: a call of a signal handler meanwhile is
   not held (it would wait behind its own thread). */
static _Thread_local bool waiting_here;

static void join_line(struct waiter *me) {
    me->next = NULL;
    if (last_waiter != NULL) {
        last_waiter->next = me;
    } else {
        first_waiter = me;
    }
    last_waiter = me;
}

static void leave_line(struct waiter *me) {
    struct waiter **at = &first_waiter;
    struct waiter *before = NULL;
    while (*at != NULL && *at != me) {
        before = *at;
        at = &(*at)->next;
    }
    if (*at == NULL) return;
    *at = me->next;
    if (last_waiter == me) last_waiter = before;
}

enum taken { T_OPENED, T_GONE, T_INTERRUPTED };

/* One byte, or the end of the test's pipe; a signal caught meanwhile does
   not end the wait. */
static enum taken take_byte(void) {
    for (;;) {
        char byte;
        ssize_t n = REAL(read)(gate_fd, &byte, 1);
        if (n == 1) return T_OPENED;
        if (n < 0 && errno == EINTR) continue;
        return T_GONE;
    }
}

/* Likewise, but with the signals of `mask` let in only for the wait: one
   caught ends it. */
static enum taken take_byte_slowly(const sigset_t *mask) {
    struct pollfd p = {.fd = gate_fd, .events = POLLIN, .revents = 0};
    int n = ppoll(&p, 1, NULL, mask);
    if (n < 0) return errno == EINTR ? T_INTERRUPTED : T_GONE;
    char byte;
    return REAL(read)(gate_fd, &byte, 1) == 1 ? T_OPENED : T_GONE;
}

/* Announces the call and holds it until the test opens its gate. A slow
   wait keeps the signals blocked from before the announcement until the
   wait itself lets them in, so that one the test sends at once cannot
   slip in between and leave the wait without an end; it returns false
   when a signal ended it. */
static bool hold_at_gate(const struct fired *what, const struct call *c, bool slowly) {
    if (waiting_here) {
        announce(what, c);
        return true;
    }
    waiting_here = true;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_mutex_lock(&gate_lock);
    announce(what, c);
    enum taken taken = T_OPENED;
    if (gate_fd >= 0 && !gate_gone) {
        struct waiter me;
        join_line(&me);
        if (!slowly) pthread_sigmask(SIG_SETMASK, &old, NULL);
        while (first_waiter != &me && !gate_gone) pthread_cond_wait(&gate_turn, &gate_lock);
        if (!gate_gone) {
            pthread_mutex_unlock(&gate_lock);
            taken = slowly ? take_byte_slowly(&old) : take_byte();
            pthread_mutex_lock(&gate_lock);
            if (taken == T_GONE) gate_gone = true;
        }
        leave_line(&me);
        pthread_cond_broadcast(&gate_turn);
    }
    pthread_mutex_unlock(&gate_lock);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    waiting_here = false;
    return taken != T_INTERRUPTED;
}

/* ---- the rules' decision ------------------------------------------------ */

static void lock_counts(sigset_t *old) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, old);
    pthread_mutex_lock(&count_lock);
}

static void unlock_counts(const sigset_t *old) {
    pthread_mutex_unlock(&count_lock);
    pthread_sigmask(SIG_SETMASK, old, NULL);
}

/* The numbers of the work files that the call's first and second paths
   (or its descriptor) stand for; 0: none. */
static void numbers_of(const struct call *c, unsigned long numbers[2]) {
    if (c->making) {
        numbers[0] = on_main_thread() ? work_files_made + 1 : 0;
    } else if (c->fd >= 0) {
        numbers[0] = number_of_fd(c->fd);
    } else {
        numbers[0] = number_of_path(c->given_path != NULL ? c->given_path : c->path);
    }
    /* A link's new name is the file linked. */
    numbers[1] = c->func == F_LINK ? numbers[0] : number_of_path(c->path2);
}

/* Counts the call against every rule of its function it matches and
   carries out the rules that fire: the counting under count_lock, the
   announcements and waits after it. */
static struct verdict consult(const struct call *c) {
    struct verdict v = {0, false, c->making};
    configure();
    if (rule_count == 0) return v;
    int saved_errno = errno;
    char fd_path[PATH_MAX];
    bool fd_path_known = false;
    bool fd_path_tried = false;
    unsigned long numbers[2];
    bool numbers_known = false;
    struct fired fired[MAX_RULES];
    int fired_count = 0;
    sigset_t old;
    lock_counts(&old);
    if (numbers_wanted && c->fd >= 0 && c->func != F_CLOSE && untaken_count > 0 && on_main_thread()) take_up(c->fd);
    for (int i = 0; i < rule_count; ++i) {
        struct rule *r = &rules[i];
        if (r->func != c->func) continue;
        if ((r->fd_only || c->fd >= 0) && !fd_path_tried) {
            fd_path_tried = true;
            fd_path_known = c->fd >= 0 && path_of_fd(c->fd, fd_path, sizeof fd_path);
        }
        const char *name;
        if (r->work_file != 0) {
            if (!numbers_known) {
                numbers_of(c, numbers);
                numbers_known = true;
            }
            if (numbers[r->second_path ? 1 : 0] != r->work_file) continue;
            name = c->fd >= 0 ? (fd_path_known ? fd_path : NULL) : r->second_path ? c->path2 : c->path;
        } else if (r->fd_only) {
            if (c->fd != r->fd) continue;
            name = fd_path_known ? fd_path : "";
        } else if (c->fd >= 0) {
            if (c->fd <= 2) continue;
            name = fd_path_known ? fd_path : NULL;
            if (!name_matches(r, name)) continue;
        } else {
            name = r->second_path ? c->path2 : c->path;
            if (!name_matches(r, name)) continue;
        }
        ++r->seen;
        if (r->seen < r->nth || (r->seen > r->nth && !r->and_later)) continue;
        fired[fired_count++] = (struct fired){r, r->seen, name};
    }
    unlock_counts(&old);

    for (int i = 0; i < fired_count; ++i) {
        const struct rule *r = fired[i].rule;
        switch (r->action) {
        case A_ANNOUNCE:
            announce(&fired[i], c);
            break;
        case A_GATE:
            hold_at_gate(&fired[i], c, false);
            break;
        case A_SLOW:
            if (!hold_at_gate(&fired[i], c, true) && v.error == 0) v.error = EINTR;
            break;
        case A_SHORT:
            v.shorten = true;
            break;
        case A_FAIL:
            if (v.error == 0) v.error = r->error;
            break;
        }
    }
    errno = saved_errno;
    return v;
}

/* A call on a path or on a descriptor, as most wrappers make it. */
static struct verdict consult_on(enum func f, const char *path, const char *path2, int fd,
                                 const struct subject *who) {
    const struct call c = {.func = f, .path = path, .path2 = path2, .fd = fd, .who = who};
    return consult(&c);
}

/* After a making open: the work file gets its number. */
static int note_open(int fd, const struct verdict *v, const char *path, int flags) {
    if (!v->making || !numbers_wanted || fd < 0) return fd;
    int saved_errno = errno;
    sigset_t old;
    lock_counts(&old);
    note_made(fd, path, (flags & O_TMPFILE) == O_TMPFILE);
    unlock_counts(&old);
    errno = saved_errno;
    return fd;
}

/* Before a close: the descriptor stands for its work file no more. */
static void note_closing(int fd) {
    if (!numbers_wanted || fd < 0) return;
    sigset_t old;
    lock_counts(&old);
    for (unsigned long n = 0; n < work_files_made; ++n) {
        if (work_files[n].fd == fd) work_files[n].fd = -1;
    }
    for (int i = 0; i < untaken_count; ++i) {
        if (untaken[i].fd == fd) untaken[i--] = untaken[--untaken_count];
    }
    unlock_counts(&old);
}

/* After a link that succeeded: a work file linked through its descriptor
   has its name. */
static void note_linked(const char *from, const char *to) {
    if (!numbers_wanted) return;
    int fd = fd_through_proc(from);
    if (fd < 0 || to == NULL) return;
    sigset_t old;
    lock_counts(&old);
    unsigned long n = number_of_fd(fd);
    if (n != 0) keep_name(&work_files[n - 1], to);
    unlock_counts(&old);
}

static size_t shortened(size_t count) { return count > 1 ? (count + 1) / 2 : count; }

/* ---- the wrappers ------------------------------------------------------ */

static bool wants_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/* The verdict for an open: the "open" rules, then the "create" rules for
   an open that may create its file. An unnamed file's open is called by
   the work file's name form, in the directory it is made in. */
static struct verdict consult_open(int dir, const char *path, int flags) {
    bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
    bool creates = (flags & O_CREAT) != 0 || tmpfile;
    const struct subject who = {dir, tmpfile ? NULL : path, follows(path, (flags & O_NOFOLLOW) == 0)};
    struct call c = {
        .func = F_OPEN,
        .who = &who,
        .given_path = path,
        .making = tmpfile || ((flags & O_CREAT) != 0 && path != NULL &&
                              fnmatch(work_name_form, last_component(path), 0) == 0),
    };
    char fd_path[PATH_MAX];
    path = through_proc(path, fd_path, sizeof fd_path);
    char unnamed[PATH_MAX + sizeof unnamed_name + 1];
    if (tmpfile) {
        snprintf(unnamed, sizeof unnamed, "%s/%s", path, unnamed_name);
        path = unnamed;
    }
    c.path = path;
    c.fd = -1;
    struct verdict v = consult(&c);
    if (creates) {
        c.func = F_CREATE;
        struct verdict made = consult(&c);
        if (v.error == 0) v.error = made.error;
    }
    return v;
}

#define FAIL_IF(v)              \
    do {                        \
        if ((v).error != 0) {   \
            errno = (v).error;  \
            return -1;          \
        }                       \
    } while (0)

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (wants_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    RESOLVE(open);
    struct verdict v = consult_open(AT_FDCWD, path, flags);
    FAIL_IF(v);
    return note_open(REAL(open)(path, flags, mode), &v, path, flags);
}

int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (wants_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    RESOLVE(open64);
    struct verdict v = consult_open(AT_FDCWD, path, flags);
    FAIL_IF(v);
    return note_open(REAL(open64)(path, flags, mode), &v, path, flags);
}

int openat(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    if (wants_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    RESOLVE(openat);
    struct verdict v = consult_open(dirfd, path, flags);
    FAIL_IF(v);
    return note_open(REAL(openat)(dirfd, path, flags, mode), &v, path, flags);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    if (wants_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    RESOLVE(openat64);
    struct verdict v = consult_open(dirfd, path, flags);
    FAIL_IF(v);
    return note_open(REAL(openat64)(dirfd, path, flags, mode), &v, path, flags);
}

int __open_2(const char *path, int flags) {
    RESOLVE(__open_2);
    struct verdict v = consult_open(AT_FDCWD, path, flags);
    FAIL_IF(v);
    return note_open(REAL(__open_2)(path, flags), &v, path, flags);
}

int __open64_2(const char *path, int flags) {
    RESOLVE(__open64_2);
    struct verdict v = consult_open(AT_FDCWD, path, flags);
    FAIL_IF(v);
    return note_open(REAL(__open64_2)(path, flags), &v, path, flags);
}

int __openat_2(int dirfd, const char *path, int flags) {
    RESOLVE(__openat_2);
    struct verdict v = consult_open(dirfd, path, flags);
    FAIL_IF(v);
    return note_open(REAL(__openat_2)(dirfd, path, flags), &v, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags) {
    RESOLVE(__openat64_2);
    struct verdict v = consult_open(dirfd, path, flags);
    FAIL_IF(v);
    return note_open(REAL(__openat64_2)(dirfd, path, flags), &v, path, flags);
}

ssize_t read(int fd, void *buffer, size_t count) {
    RESOLVE(read);
    struct verdict v = consult_on(F_READ, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(read)(fd, buffer, v.shorten ? shortened(count) : count);
}

ssize_t write(int fd, const void *buffer, size_t count) {
    RESOLVE(write);
    struct verdict v = consult_on(F_WRITE, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(write)(fd, buffer, v.shorten ? shortened(count) : count);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
    RESOLVE(pread);
    struct verdict v = consult_on(F_PREAD, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(pread)(fd, buffer, v.shorten ? shortened(count) : count, offset);
}

ssize_t pread64(int fd, void *buffer, size_t count, off_t offset) {
    RESOLVE(pread64);
    struct verdict v = consult_on(F_PREAD, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(pread64)(fd, buffer, v.shorten ? shortened(count) : count, offset);
}

ssize_t copy_file_range(int fd_in, off_t *off_in, int fd_out, off_t *off_out, size_t count,
                        unsigned int flags) {
    RESOLVE(copy_file_range);
    struct verdict v = consult_on(F_COPY_FILE_RANGE, NULL, NULL, fd_out, NULL);
    FAIL_IF(v);
    return REAL(copy_file_range)(fd_in, off_in, fd_out, off_out, v.shorten ? shortened(count) : count,
                                 flags);
}

int fdatasync(int fd) {
    RESOLVE(fdatasync);
    struct verdict v = consult_on(F_FDATASYNC, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(fdatasync)(fd);
}

int close(int fd) {
    RESOLVE(close);
    struct verdict v = consult_on(F_CLOSE, NULL, NULL, fd, NULL);
    note_closing(fd);
    int result = REAL(close)(fd);
    FAIL_IF(v);
    return result;
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
    RESOLVE(renameat2);
    const struct subject who = {from_dir, from, false};
    struct verdict v =
        consult_on((flags & RENAME_EXCHANGE) != 0 ? F_EXCHANGE : F_RENAMEAT2, from, to, -1, &who);
    FAIL_IF(v);
    return REAL(renameat2)(from_dir, from, to_dir, to, flags);
}

int rename(const char *from, const char *to) {
    RESOLVE(rename);
    const struct subject who = {AT_FDCWD, from, false};
    struct verdict v = consult_on(F_RENAME, from, to, -1, &who);
    FAIL_IF(v);
    return REAL(rename)(from, to);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    RESOLVE(renameat);
    const struct subject who = {from_dir, from, false};
    struct verdict v = consult_on(F_RENAME, from, to, -1, &who);
    FAIL_IF(v);
    return REAL(renameat)(from_dir, from, to_dir, to);
}

int link(const char *from, const char *to) {
    RESOLVE(link);
    const struct subject who = {AT_FDCWD, from, follows(from, false)};
    struct verdict v = consult_on(F_LINK, from, to, -1, &who);
    FAIL_IF(v);
    int result = REAL(link)(from, to);
    if (result == 0) note_linked(from, to);
    return result;
}

int unlink(const char *path) {
    RESOLVE(unlink);
    const struct subject who = {AT_FDCWD, path, false};
    struct verdict v = consult_on(F_UNLINK, path, NULL, -1, &who);
    FAIL_IF(v);
    return REAL(unlink)(path);
}

DIR *opendir(const char *path) {
    RESOLVE(opendir);
    const struct subject who = {AT_FDCWD, path, true};
    struct verdict v = consult_on(F_OPENDIR, path, NULL, -1, &who);
    if (v.error != 0) {
        errno = v.error;
        return NULL;
    }
    return REAL(opendir)(path);
}

/* The listing of a directory held open: counted as an opendir, on the
   path the descriptor stands for. */
DIR *fdopendir(int fd) {
    RESOLVE(fdopendir);
    struct verdict v = consult_on(F_OPENDIR, NULL, NULL, fd, NULL);
    if (v.error != 0) {
        errno = v.error;
        return NULL;
    }
    return REAL(fdopendir)(fd);
}

int fchmod(int fd, mode_t mode) {
    RESOLVE(fchmod);
    struct verdict v = consult_on(F_FCHMOD, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(fchmod)(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    RESOLVE(fchown);
    struct verdict v = consult_on(F_FCHOWN, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(fchown)(fd, owner, group);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    RESOLVE(linkat);
    char fd_path[PATH_MAX];
    const struct subject who = {from_dir, from, follows(from, (flags & AT_SYMLINK_FOLLOW) != 0)};
    const struct call c = {
        .func = F_LINK,
        .path = through_proc(from, fd_path, sizeof fd_path),
        .path2 = to,
        .fd = -1,
        .who = &who,
        .given_path = from,
    };
    struct verdict v = consult(&c);
    FAIL_IF(v);
    int result = REAL(linkat)(from_dir, from, to_dir, to, flags);
    if (result == 0) note_linked(from, to);
    return result;
}

int unlinkat(int dir, const char *path, int flags) {
    RESOLVE(unlinkat);
    const struct subject who = {dir, path, false};
    struct verdict v = consult_on(F_UNLINK, path, NULL, -1, &who);
    FAIL_IF(v);
    return REAL(unlinkat)(dir, path, flags);
}

int fsync(int fd) {
    RESOLVE(fsync);
    struct verdict v = consult_on(F_FSYNC, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(fsync)(fd);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    RESOLVE(fsetxattr);
    struct verdict v = consult_on(F_FSETXATTR, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(fsetxattr)(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char *name) {
    RESOLVE(fremovexattr);
    struct verdict v = consult_on(F_FSETXATTR, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(fremovexattr)(fd, name);
}

/* The looks at a name or a descriptor. A look through a descriptor alone
   (fstat, or fstatat with an empty path) is called by the descriptor's
   path, as the other calls on a descriptor are. */
static struct verdict consult_stat_path(int dir, const char *path, bool follow) {
    const struct subject who = {dir, path, follows(path, follow)};
    char fd_path[PATH_MAX];
    const struct call c = {
        .func = F_STAT,
        .path = through_proc(path, fd_path, sizeof fd_path),
        .fd = -1,
        .who = &who,
        .given_path = path,
    };
    return consult(&c);
}

static struct verdict consult_stat_at(int dir, const char *path, int flags) {
    if ((flags & AT_EMPTY_PATH) != 0 && path != NULL && *path == '\0') return consult_on(F_STAT, NULL, NULL, dir, NULL);
    return consult_stat_path(dir, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
}

int stat(const char *path, struct stat *st) {
    RESOLVE(stat);
    struct verdict v = consult_stat_path(AT_FDCWD, path, true);
    FAIL_IF(v);
    return REAL(stat)(path, st);
}

int stat64(const char *path, struct stat64 *st) {
    RESOLVE(stat64);
    struct verdict v = consult_stat_path(AT_FDCWD, path, true);
    FAIL_IF(v);
    return REAL(stat64)(path, st);
}

int lstat(const char *path, struct stat *st) {
    RESOLVE(lstat);
    struct verdict v = consult_stat_path(AT_FDCWD, path, false);
    FAIL_IF(v);
    return REAL(lstat)(path, st);
}

int lstat64(const char *path, struct stat64 *st) {
    RESOLVE(lstat64);
    struct verdict v = consult_stat_path(AT_FDCWD, path, false);
    FAIL_IF(v);
    return REAL(lstat64)(path, st);
}

int fstat(int fd, struct stat *st) {
    RESOLVE(fstat);
    struct verdict v = consult_on(F_STAT, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(fstat)(fd, st);
}

int fstat64(int fd, struct stat64 *st) {
    RESOLVE(fstat64);
    struct verdict v = consult_on(F_STAT, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(fstat64)(fd, st);
}

int fstatat(int dir, const char *path, struct stat *st, int flags) {
    RESOLVE(fstatat);
    struct verdict v = consult_stat_at(dir, path, flags);
    FAIL_IF(v);
    return REAL(fstatat)(dir, path, st, flags);
}

int fstatat64(int dir, const char *path, struct stat64 *st, int flags) {
    RESOLVE(fstatat64);
    struct verdict v = consult_stat_at(dir, path, flags);
    FAIL_IF(v);
    return REAL(fstatat64)(dir, path, st, flags);
}

/* The writeback start of a range of a file: its failure is nothing the
   program acts on, but a gate there shows which thread starts it. */
int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    RESOLVE(sync_file_range);
    struct verdict v = consult_on(F_SYNC_FILE_RANGE, NULL, NULL, fd, NULL);
    FAIL_IF(v);
    return REAL(sync_file_range)(fd, offset, count, flags);
}
