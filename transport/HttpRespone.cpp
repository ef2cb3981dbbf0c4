#include "transport/HttpRespone.h"

#include <climits>

namespace {

const std::string lineEnd = "\r\n";

// The decimal number at pos, after any blanks; 0 when there is none or it does not fit an int.
int numberAt(const std::string &raw, std::size_t pos)
{
    while (pos < raw.size() && raw[pos] == ' ')
        ++pos;
    long long value = 0;
    bool digits = false;
    for (; pos < raw.size() && raw[pos] >= '0' && raw[pos] <= '9'; ++pos) {
        value = value * 10 + (raw[pos] - '0');
        if (value > INT_MAX)
            return 0;
        digits = true;
    }
    return digits ? int(value) : 0;
}

} // namespace

HttpRespone::HttpRespone(const std::string &raw)
{
    const std::size_t blank = raw.find(' ');
    if (blank == std::string::npos)
        return;
    if (raw.find(' ', blank + 1) != std::string::npos)
        m_code = numberAt(raw, blank + 1);

    const std::size_t statusEnd = raw.find(lineEnd, blank);
    if (statusEnd != std::string::npos)
        m_text = raw.substr(blank, statusEnd - blank);

    // The rest of the status line is the first line looked at; it rarely holds a colon.
    std::size_t lineStart = blank;
    for (std::size_t end = statusEnd; end != std::string::npos; end = raw.find(lineEnd, lineStart)) {
        const std::string line = raw.substr(lineStart, end - lineStart);
        lineStart = end + lineEnd.size();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 1 == line.size())
            continue;
        // The character after the colon (normally a blank) is skipped whatever it is.
        m_headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
}

int HttpRespone::getCode() const
{
    return m_code;
}

std::string HttpRespone::getHeader(const std::string &name) const
{
    const auto found = m_headers.find(name);
    return found == m_headers.end() ? std::string() : found->second;
}

std::string HttpRespone::getText() const
{
    return m_text;
}
