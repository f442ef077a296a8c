/*
 * A preload shim that ends the process with SIGKILL at its Nth write to a
 * database file, so a test can see what a crash at exactly that moment leaves.
 *
 * Counted: write, pwrite and ftruncate calls on descriptors whose file name
 * ends in .DBF, .NDX or .DBT (any case), or in -journal (the side files the
 * library keeps beside them); every other descriptor (logs, terminals)
 * passes untouched.  The call that reaches the count is not made.
 *
 *   VEXA_KILL_AT=N          kill at the Nth counted call (absent or 0: never)
 *   VEXA_KILL_COUNT_FILE=F  at exit, write the number of counted calls to F
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

static long counted;
static long kill_at = -1;

static int is_database_file(int fd) {
    char link[64];
    char name[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name - 1);
    if (n < 4) return 0;
    name[n] = '\0';
    const char *ext = name + n - 4;
    if (strcasecmp(ext, ".dbf") == 0 || strcasecmp(ext, ".ndx") == 0 || strcasecmp(ext, ".dbt") == 0) return 1;
    static const char side[] = "-journal";
    return n >= (ssize_t)(sizeof side - 1) && strcmp(name + n - (sizeof side - 1), side) == 0;
}

static void count_call(int fd) {
    if (kill_at < 0) {
        const char *at = getenv("VEXA_KILL_AT");
        kill_at = at ? atol(at) : 0;
    }
    if (!is_database_file(fd)) return;
    ++counted;
    if (kill_at > 0 && counted == kill_at) kill(getpid(), SIGKILL);
}

__attribute__((destructor)) static void report_count(void) {
    const char *file = getenv("VEXA_KILL_COUNT_FILE");
    if (!file) return;
    FILE *out = fopen(file, "w");
    if (!out) return;
    fprintf(out, "%ld\n", counted);
    fclose(out);
}

ssize_t write(int fd, const void *buf, size_t n) {
    static ssize_t (*real)(int, const void *, size_t);
    if (!real) real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    count_call(fd);
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset) {
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real) real = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    count_call(fd);
    return real(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t offset) {
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real) real = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
    count_call(fd);
    return real(fd, buf, n, offset);
}

int ftruncate(int fd, off_t length) {
    static int (*real)(int, off_t);
    if (!real) real = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
    count_call(fd);
    return real(fd, length);
}

int ftruncate64(int fd, off_t length) {
    static int (*real)(int, off_t);
    if (!real) real = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate64");
    count_call(fd);
    return real(fd, length);
}
