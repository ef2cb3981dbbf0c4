/* Preloaded into the clients of the end-to-end test: the client reaches files and stickers on
 * the service host's port 443, where no test may listen. Its connections to port 443 of the
 * loopback address go to the port named by ZELVO_E2E_HTTPS_PORT instead. Nothing else changes. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

int connect(int fd, const struct sockaddr *address, socklen_t length)
{
    static int (*real)(int, const struct sockaddr *, socklen_t);
    if (!real)
        real = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "connect");
    const char *port = getenv("ZELVO_E2E_HTTPS_PORT");
    if (port && address && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in target;
        memcpy(&target, address, sizeof target);
        if (ntohs(target.sin_port) == 443 && ntohl(target.sin_addr.s_addr) == INADDR_LOOPBACK) {
            target.sin_port = htons((unsigned short)atoi(port));
            return real(fd, (const struct sockaddr *)&target, sizeof target);
        }
    }
    return real(fd, address, length);
}
