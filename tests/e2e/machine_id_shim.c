/* Preloaded into a client started as another device on the same machine: its opens of
 * /etc/machine-id read the file named by ZELVO_E2E_MACHINE_ID instead, so that it
 * derives another device id. Nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

/* Interposes four open functions of the C library for a process that preloads this library. Each
   wrapper recovers the optional mode with modeOf, passes the path through redirected, and calls
   the next definition of the same name, returning its result unchanged. The environment is read on
   every call, while the looked-up function is kept in a static of its wrapper. */
static const char *redirected(const char *path)
{
    const char *replacement = getenv("ZELVO_E2E_MACHINE_ID");
    /* The match is on the exact string, so a null path or another spelling such as
       "/etc//machine-id" goes on as given. The replacement belongs to the environment and must not
       be freed. */
    if (replacement && path && strcmp(path, "/etc/machine-id") == 0)
        return replacement;
    return path;
}

static mode_t modeOf(int flags, va_list args)
{
    /* The caller passes a mode only with these flags; reading one otherwise is undefined.
       O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared: O_DIRECTORY alone
       gives 0. */
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

/* RTLD_NEXT skips this library's own definition, without which the wrapper would call itself. */
#define FORWARD_OPEN(name)                                                                         \
    int name(const char *path, int flags, ...)                                                     \
    {                                                                                              \
        static int (*real)(const char *, int, ...);                                                \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = modeOf(flags, args);                                                   \
        va_end(args);                                                                              \
        if (!real)                                                                                 \
            real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name);                       \
        return real(redirected(path), flags, mode);                                                \
    }

/* An absolute replacement path makes the kernel ignore dir, as it does for the original path. */
#define FORWARD_OPENAT(name)                                                                       \
    int name(int dir, const char *path, int flags, ...)                                            \
    {                                                                                              \
        static int (*real)(int, const char *, int, ...);                                           \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = modeOf(flags, args);                                                   \
        va_end(args);                                                                              \
        if (!real)                                                                                 \
            real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, #name);                  \
        return real(dir, redirected(path), flags, mode);                                           \
    }

/* The 64 variants are separate symbols, so each needs its own wrapper. */
FORWARD_OPEN(open)
FORWARD_OPEN(open64)
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)
