// The HTTP proxy's reply to CONNECT, as the tunnel reads it: any bytes.

#include "transport/HttpRespone.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string raw(reinterpret_cast<const char *>(data), size);
    const HttpRespone reply(raw);
    (void)reply.getCode();
    (void)reply.getText();
    (void)reply.getHeader("Proxy-Authenticate");
    // A header name taken from the input itself, so the lookup sees names the reply holds.
    const std::size_t colon = raw.find(':');
    const std::size_t lineStart = raw.rfind('\n', colon == std::string::npos ? 0 : colon);
    if (colon != std::string::npos && lineStart != std::string::npos && lineStart < colon)
        (void)reply.getHeader(raw.substr(lineStart + 1, colon - lineStart - 1));
    return 0;
}
