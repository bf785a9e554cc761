/* tallowmere-whois: starts the front end, or answers a repeated command
 * from what it printed before without starting it (cli/replaymemo.h has the
 * whole story and the file format). Plain C and libc only: this is the
 * whole cost of a replay.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/appnames.h"
#include "launchersettings.h"

extern char **environ;

/* The key is two 64-bit halves printed as 16 hex digits each, so 32 characters; the sum line is
   "sum ", 16 hex digits and a line end, 4 + 16 + 1 = 21 bytes. */
enum { KeyHexLength = 32, SumLineLength = 21 /* "sum " 16 hex digits, line end */ };
/* Left out of the key, so a run that inherits this variable and one that does not get the same
   key; on a miss main sets it to the memo path for the front end. */
static const char ReplayVariable[] = "TALLOWMERE_REPLAY_FILE";
/* The front end keeps no memo larger than this (cli/replaymemo.cpp). */
static const long long MaxMemoBytes = 40LL * 1024 * 1024;

/* ---- a 128-bit hash of what the output can depend on ------------------ */

typedef struct {
    /* Two lanes fed the same bytes with different multipliers; b also folds its high bits down
       after every byte. */
    uint64_t a, b;
} Hash;

static void hashBytes(Hash *h, const void *data, size_t n)
{
    const unsigned char *p = data;
    for (size_t i = 0; i < n; ++i) {
        h->a = (h->a ^ p[i]) * 0x100000001b3ULL;
        h->b = (h->b ^ p[i]) * 0x9e3779b97f4a7c15ULL;
        h->b ^= h->b >> 29;
    }
}

/* Length first, so that ("ab","c") and ("a","bc") differ. */
static void hashField(Hash *h, const void *data, size_t n)
{
    /* The length goes in as 8 raw bytes in host byte order, so the same text always adds the same
       prefix. */
    const uint64_t len = n;
    hashBytes(h, &len, sizeof len);
    hashBytes(h, data, n);
}

/* Every number takes 8 bytes, so a 0 or 1 from isatty and a count are hashed at the same fixed
   width. */
static void hashNumber(Hash *h, long long v)
{
    hashBytes(h, &v, sizeof v);
}

/* Scrambles each lane once more before it is printed, so every output bit depends on the whole
   lane. */
static uint64_t finish64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

static int compareStrings(const void *x, const void *y)
{
    return strcmp(*(const char *const *)x, *(const char *const *)y);
}

/* The key: arguments, environment (sorted, without our own variable),
 * working folder, which streams are terminals, who runs it and which build
 * of the front end would. */
static int replayKey(int argc, char **argv, const struct stat *frontEnd, char out[KeyHexLength + 1])
{
    Hash h = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL};
    hashField(&h, "tallowmere-replay 1", 19);
    /* The user and the front end's device, inode, size and modification time: rebuilding or
       replacing the front end changes the key, and older memos stop matching. */
    hashNumber(&h, (long long)getuid());
    hashNumber(&h, (long long)frontEnd->st_dev);
    hashNumber(&h, (long long)frontEnd->st_ino);
    hashNumber(&h, (long long)frontEnd->st_size);
    hashNumber(&h, (long long)frontEnd->st_mtim.tv_sec);
    hashNumber(&h, (long long)frontEnd->st_mtim.tv_nsec);
    char cwd[PATH_MAX];
    /* Without a working folder (a path that is too long, or a folder that was removed) there is no
       key; main then unsets the variable and runs the front end without a memo. */
    if (!getcwd(cwd, sizeof cwd))
        return 0;
    hashField(&h, cwd, strlen(cwd));
    /* The terminal state of each of the three streams changes what the front end prints, so a run
       to a pipe and a run to a terminal get different memos. */
    for (int fd = 0; fd <= 2; ++fd)
        hashNumber(&h, isatty(fd));
    /* argc is hashed but argv[0] is not, so the same arguments match however the program was
       called. */
    hashNumber(&h, argc);
    for (int i = 1; i < argc; ++i)
        hashField(&h, argv[i], strlen(argv[i]));

    size_t count = 0;
    for (char **e = environ; *e; ++e)
        ++count;
    /* count + 1 keeps the allocation above zero bytes when the environment is empty. */
    const char **env = malloc((count + 1) * sizeof *env);
    if (!env)
        return 0;
    size_t kept = 0;
    const size_t skip = sizeof ReplayVariable - 1;
    for (char **e = environ; *e; ++e) {
        /* Only the exact name followed by '=' is skipped; a longer name that shares this prefix is
           kept. */
        if (strncmp(*e, ReplayVariable, skip) == 0 && (*e)[skip] == '=')
            continue;
        env[kept++] = *e;
    }
    /* Sorting makes the order of the environment irrelevant; duplicate entries stay and are
       hashed. */
    qsort(env, kept, sizeof *env, compareStrings);
    hashNumber(&h, (long long)kept);
    for (size_t i = 0; i < kept; ++i)
        hashField(&h, env[i], strlen(env[i]));
    free(env);
    snprintf(out, KeyHexLength + 1, "%016llx%016llx", (unsigned long long)finish64(h.a),
             (unsigned long long)finish64(h.b));
    return 1;
}

/* The answers folder, as the front end's cache finds it. */
static int answersFolder(char *out, size_t size)
{
    const char *cache = getenv("XDG_CACHE_HOME");
    int n;
    if (cache && *cache) {
        /* A relative XDG_CACHE_HOME gives no folder, so no replay, rather than falling back to
           HOME; for example /tmp/c gives /tmp/c/ORG/APP/answers. */
        if (cache[0] != '/')
            return 0;
        n = snprintf(out, size, "%s/%s/%s/answers", cache, TALLOWMERE_ORGANIZATION_NAME, TALLOWMERE_APPLICATION_NAME);
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/')
            return 0;
        n = snprintf(out, size, "%s/.cache/%s/%s/answers", home, TALLOWMERE_ORGANIZATION_NAME,
                     TALLOWMERE_APPLICATION_NAME);
    }
    /* A failed or truncated path counts as no folder. */
    return n > 0 && (size_t)n < size;
}

/* ---- reading a memo --------------------------------------------------- */

typedef struct {
    const char *at, *end;
} Cursor;

/* The next line without its end; 0 at the end or without one. */
static int nextLine(Cursor *c, const char **line, size_t *len)
{
    /* A last line without a line end is not returned, so a memo cut short fails. */
    const char *nl = memchr(c->at, '\n', (size_t)(c->end - c->at));
    if (!nl)
        return 0;
    *line = c->at;
    *len = (size_t)(nl - c->at);
    c->at = nl + 1;
    return 1;
}

/* Exactly n bytes and a line end. */
static int takeBytes(Cursor *c, long long n, const char **bytes)
{
    /* n bytes and then a line end, so at least n + 1 bytes must remain; for n = 5, at[5] must be
       '\n'. */
    if (n < 0 || c->end - c->at < n + 1 || c->at[n] != '\n')
        return 0;
    *bytes = c->at;
    c->at += n + 1;
    return 1;
}

/* Space-separated decimal fields after a word: "word 1 2 3". */
static int fields(const char *line, size_t len, const char *word, long long *v, int count)
{
    char buf[512];
    /* Lines of 512 bytes or more never match. */
    if (len >= sizeof buf)
        return 0;
    memcpy(buf, line, len);
    buf[len] = 0;
    const size_t w = strlen(word);
    /* Each field has exactly one space before it and starts with a digit or '-'. For example
       "status 3" gives v[0] = 3, while "status  3", "status +3" and "status 3x" are all refused. */
    if (strncmp(buf, word, w) != 0 || buf[w] != ' ')
        return 0;
    char *p = buf + w;
    for (int i = 0; i < count; ++i) {
        if (*p != ' ')
            return 0;
        ++p;
        if (!(*p == '-' || (*p >= '0' && *p <= '9')))
            return 0;
        errno = 0;
        char *stop = NULL;
        v[i] = strtoll(p, &stop, 10);
        /* errno catches values that overflow a long long. */
        if (errno || stop == p)
            return 0;
        p = stop;
    }
    return *p == 0;
}

static long long nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    /* Wall-clock milliseconds since the epoch, on the same scale as the memo's until and expiry
       numbers. */
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* A recorded lstat or stat: 6 numbers, the first 1 when something was found. */
static int sameState(const long long *rec, const char *path, int follow)
{
    struct stat st;
    /* follow chooses stat over lstat; a file record holds both, so a changed symlink and a changed
       target each spoil the memo. */
    const int found = (follow ? stat(path, &st) : lstat(path, &st)) == 0;
    /* A path recorded as absent (first number 0) must still be absent. */
    if (!found)
        return rec[0] == 0;
    /* Modification time is compared as nanoseconds, seconds * 1000000000 + nanoseconds. */
    return rec[0] == 1 && rec[1] == (long long)st.st_dev && rec[2] == (long long)st.st_ino
           && rec[3] == (long long)st.st_size
           && rec[4] == (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec
           && rec[5] == (long long)st.st_mode;
}

static long long bigEndian64(const unsigned char *b)
{
    unsigned long long v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | b[i];
    return (long long)v;
}

/* A cache entry still holding the answer stored then; its descriptor in *fd. */
static int sameAnswer(const char *path, long long storedAt, long long expiresAt, int *fd)
{
    *fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (*fd < 0)
        return 0;
    struct stat st;
    unsigned char head[24];
    /* The header is an 8-byte tag followed by the stored-at and expires-at times as big-endian
       64-bit numbers; an entry rewritten with a new answer has a different stored-at and fails. */
    if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()
        || pread(*fd, head, sizeof head, 0) != (ssize_t)sizeof head || memcmp(head, "TLMANSW1", 8) != 0
        || bigEndian64(head + 8) != storedAt || bigEndian64(head + 16) != expiresAt) {
        /* On failure the descriptor is closed and set to -1, so the caller counts only the ones it
           keeps. */
        close(*fd);
        *fd = -1;
        return 0;
    }
    /* The descriptor stays open: replay touches its times when the memo is used, then closes it. */
    return 1;
}

static void writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        /* A write interrupted by a signal is tried again; any other error, or a write of zero
           bytes, stops the rest silently. */
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return; /* as the front end: output errors do not change the status */
        p += w;
        n -= (size_t)w;
    }
}

/* "40 s", "12 min", "3 h", as the engine's log says it (requestcontext.cpp). */
static void writeAge(int fd, char form, long long storedAt, long long now)
{
    /* Whole seconds from stored-at to now, clamped at 0 when the clock has gone back. */
    long long secs = (now - storedAt) / 1000;
    if (secs < 0)
        secs = 0;
    char text[64];
    int n;
    /* Form 's' writes a bare number; any other form writes text: 90 gives "90 s", 150 gives "2
       min" (150 / 60), and 7300 gives "2 h" (7300 / 3600). */
    if (form == 's')
        n = snprintf(text, sizeof text, "%lld", secs);
    else if (secs < 120)
        n = snprintf(text, sizeof text, "%lld s", secs);
    else if (secs < 2 * 3600)
        n = snprintf(text, sizeof text, "%lld min", secs / 60);
    else
        n = snprintf(text, sizeof text, "%lld h", secs / 3600);
    if (n > 0)
        writeAll(fd, text, (size_t)n);
}

static uint64_t fnv1a(const char *p, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i) {
        h ^= (unsigned char)p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

/* Reads and checks the whole memo; 1 when every input is as recorded. The
 * output records start at *outputs; the answers' descriptors go to fds. */
static int checkMemo(const char *data, size_t size, const char *key, int *status, const char **outputs,
                     int *fds, int *fdCount, int maxFds)
{
    Cursor c = {data, data + size};
    const char *line;
    size_t len;
    long long v[16];

    /* The sum line covers everything before it. */
    if (size < SumLineLength || data[size - 1] != '\n')
        return 0;
    const char *sumLine = data + size - SumLineLength;
    char expected[SumLineLength + 1];
    /* The sum over every byte before the last 21 must equal the sum line exactly, in lowercase
       hex. */
    snprintf(expected, sizeof expected, "sum %016llx\n", (unsigned long long)fnv1a(data, size - SumLineLength));
    if (memcmp(sumLine, expected, SumLineLength) != 0)
        return 0;
    /* From here on, parsing stops before the sum line. */
    c.end = sumLine;

    if (!nextLine(&c, &line, &len) || len != 10 || memcmp(line, "TLMREPLAY1", 10) != 0)
        return 0;
    /* The key inside the file must equal the key computed now, so a memo copied under another
       key's name still fails. */
    if (!nextLine(&c, &line, &len) || len != 4 + KeyHexLength || memcmp(line, "key ", 4) != 0
        || memcmp(line + 4, key, KeyHexLength) != 0)
        return 0;
    const long long now = nowMs();
    /* The memo is void once the current time reaches until. */
    if (!nextLine(&c, &line, &len) || !fields(line, len, "until", v, 1) || v[0] <= now)
        return 0;
    /* "date -" means the output does not depend on the day; otherwise the line is "date
       YYYY-MM-DD" (5 + 10 = 15 bytes) and must be today's local date. */
    if (!nextLine(&c, &line, &len) || len < 6 || memcmp(line, "date ", 5) != 0)
        return 0;
    if (!(len == 6 && line[5] == '-')) {
        const time_t t = (time_t)(now / 1000);
        struct tm local;
        char today[16];
        if (len != 15 || !localtime_r(&t, &local) || strftime(today, sizeof today, "%Y-%m-%d", &local) != 10
            || memcmp(line + 5, today, 10) != 0)
            return 0;
    }
    /* The recorded status must fit an exit status, 0 to 255. */
    if (!nextLine(&c, &line, &len) || !fields(line, len, "status", v, 1) || v[0] < 0 || v[0] > 255)
        return 0;
    *status = (int)v[0];

    for (;;) {
        /* Input records come first; the first line that is neither a file nor an answer record
           begins the outputs, and mark keeps its start so the line can be read again. */
        const char *mark = c.at;
        if (!nextLine(&c, &line, &len))
            return 0;
        const char *path;
        char name[PATH_MAX];
        /* 13 numbers: the path length, 6 lstat numbers, then 6 stat numbers; the path follows on
           the next line with exactly that length. */
        if (fields(line, len, "file", v, 13)) {
            if (v[0] <= 0 || v[0] >= PATH_MAX || !takeBytes(&c, v[0], &path))
                return 0;
            memcpy(name, path, (size_t)v[0]);
            name[v[0]] = 0;
            /* A path with a NUL byte inside it is shorter by strlen, and the memo is refused. */
            if (strlen(name) != (size_t)v[0] || !sameState(v + 1, name, 0) || !sameState(v + 7, name, 1))
                return 0;
        } else if (fields(line, len, "answer", v, 3)) {
            /* The path length, stored-at and expires-at; more than maxFds answers refuses the
               memo. */
            if (v[0] <= 0 || v[0] >= PATH_MAX || !takeBytes(&c, v[0], &path) || *fdCount >= maxFds)
                return 0;
            memcpy(name, path, (size_t)v[0]);
            name[v[0]] = 0;
            /* An answer whose expiry has passed refuses the memo. */
            if (v[2] <= now || !sameAnswer(name, v[1], v[2], &fds[*fdCount]))
                return 0;
            ++*fdCount;
        } else {
            *outputs = mark;
            /* The cursor goes back so the loop below reads the first output record. */
            c.at = mark;
            break;
        }
    }
    /* The rest: output records only, each whole. */
    while (c.at < c.end) {
        const char *bytes;
        if (!nextLine(&c, &line, &len))
            return 0;
        if (fields(line, len, "out", v, 2)) {
            /* Only descriptors 1 and 2 are allowed, followed by exactly the counted bytes and a
               line end. */
            if ((v[0] != 1 && v[0] != 2) || !takeBytes(&c, v[1], &bytes))
                return 0;
        } else if (len > 8 && memcmp(line, "age ", 4) == 0 && (line[4] == '1' || line[4] == '2') && line[5] == ' '
                   && (line[6] == 's' || line[6] == 't') && line[7] == ' ') {
            /* "age F K N": stream 1 or 2, form 's' or 't', and the rest of the line a single
               number, the stored-at time in milliseconds. */
            char *stop = NULL;
            errno = 0;
            strtoll(line + 8, &stop, 10);
            if (errno || stop != line + len)
                return 0;
        } else {
            return 0;
        }
    }
    return 1;
}

/* Writes the records in their recorded order; checkMemo has already read every one of them. */
static void replayOutputs(const char *at, const char *end)
{
    const long long now = nowMs();
    Cursor c = {at, end};
    const char *line;
    size_t len;
    while (nextLine(&c, &line, &len)) {
        if (line[0] == 'o') {
            long long v[2];
            const char *bytes;
            if (!fields(line, len, "out", v, 2) || !takeBytes(&c, v[1], &bytes))
                return; /* checkMemo read it whole before */
            writeAll((int)v[0], bytes, (size_t)v[1]);
        } else {
            /* line[4] - '0' is descriptor 1 or 2 and line[6] is the form; the number from position
               8 onward is the stored-at time. */
            writeAge(line[4] - '0', line[6], strtoll(line + 8, NULL, 10), now);
        }
    }
}

/* The memo's status when it was replayed, else -1 and nothing written. */
static int replay(const char *folder, const char *memo, const char *key)
{
    struct stat st;
    /* The folder and the file are this user's alone, as the cache makes them. */
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 022))
        return -1;
    /* O_NOFOLLOW refuses a symlink as the memo; O_NONBLOCK keeps a FIFO placed there from blocking
       the open. */
    const int fd = open(memo, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    /* Regular, owned by this user, not group- or other-writable, and 1 byte to MaxMemoBytes long. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 022)
        || st.st_size <= 0 || st.st_size > MaxMemoBytes) {
        close(fd);
        return -1;
    }
    const size_t size = (size_t)st.st_size;
    char *data = malloc(size);
    size_t got = 0;
    /* A file that shrank while being read ends with got < size, and is not replayed. */
    while (data && got < size) {
        const ssize_t r = read(fd, data + got, size - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    close(fd);
    int status = -1;
    enum { MaxAnswers = 64 };
    int fds[MaxAnswers];
    int fdCount = 0;
    const char *outputs = NULL;
    if (data && got == size && checkMemo(data, size, key, &status, &outputs, fds, &fdCount, MaxAnswers)) {
        /* Outputs end where the sum line starts. */
        replayOutputs(outputs, data + size - SumLineLength);
        /* A hit is a use: the cache keeps recently used entries longest. */
        for (int i = 0; i < fdCount; ++i)
            futimens(fds[i], NULL);
    } else {
        /* A failing checkMemo may already have set status; -1 makes main start the front end. */
        status = -1;
    }
    /* Descriptors are closed on both paths, including those opened before a record that failed. */
    for (int i = 0; i < fdCount; ++i)
        close(fds[i]);
    free(data);
    return status;
}

/* ---- start ------------------------------------------------------------ */

int main(int argc, char **argv)
{
    char self[PATH_MAX];
    /* readlink does not add a terminator; sizeof - 1 leaves room for it. */
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        fprintf(stderr, "tallowmere-whois: cannot find its own program file: %s\n", strerror(errno));
        return 2;
    }
    self[n] = 0;
    /* Only the folder is kept; the front end's path is built relative to it. */
    char *slash = strrchr(self, '/');
    if (slash)
        *slash = 0;
    char frontEnd[PATH_MAX];
    struct stat frontEndFile;
    if (snprintf(frontEnd, sizeof frontEnd, "%s/%s", self, TALLOWMERE_FRONTEND_FROM_BINDIR) >= (int)sizeof frontEnd
        || stat(frontEnd, &frontEndFile) != 0) {
        fprintf(stderr, "tallowmere-whois: cannot find %s: %s\n", frontEnd, strerror(errno));
        return 2;
    }

    char key[KeyHexLength + 1];
    char folder[PATH_MAX];
    char memo[PATH_MAX];
    /* The memo is "<key>.replay" in the answers folder; a failure at any of the three steps skips
       replay. */
    if (replayKey(argc, argv, &frontEndFile, key) && answersFolder(folder, sizeof folder)
        && snprintf(memo, sizeof memo, "%s/%s.replay", folder, key) < (int)sizeof memo) {
        const int status = replay(folder, memo, key);
        /* A replay ends the run with the recorded status, and the front end never starts. */
        if (status >= 0)
            return status;
        /* A miss tells the front end where to record this run. */
        setenv(ReplayVariable, memo, 1);
    } else {
        /* Without a key or folder, an inherited variable is removed so the front end does not
           record to it. */
        unsetenv(ReplayVariable);
    }

    setenv("TALLOWMERE_PROGRAM_FOLDER", self, 1);
    /* argv passes through unchanged; execv returns only when it fails. */
    execv(frontEnd, argv);
    fprintf(stderr, "tallowmere-whois: cannot start %s: %s\n", frontEnd, strerror(errno));
    return 2;
}
