#pragma once

#include <map>
#include <string>

// The status line and headers of an HTTP proxy's reply to a CONNECT request.
// A plain value; any thread.
class HttpRespone
{
public:
    explicit HttpRespone(const std::string &raw);

    // The status code, 0 when the reply has none.
    int getCode() const;
    // The value of the first header of that name (matched exactly), or "".
    std::string getHeader(const std::string &name) const;
    // The status line from its first blank on, e.g. " 407 Proxy Authentication Required".
    std::string getText() const;

private:
    std::map<std::string, std::string> m_headers;
    std::string m_text;
    int m_code = 0;
};
