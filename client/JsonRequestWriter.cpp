/*
 * Builds a JSON object directly as UTF-8 bytes in one growing buffer. The constructor opens the
 * outermost object, each add appends a key with its value, and finish closes what is still open
 * and moves the buffer out. Two fields carry the state between calls: depth counts the open
 * objects, and first tells whether the next key goes without a comma.
 */
#include "client/JsonRequestWriter.h"

namespace {

// Members of the message requests come to about 400 bytes; one allocation covers them.
constexpr int initialCapacity = 512;

// DEL (0x7f) counts as plain, since JSON demands escapes only for the quote, the backslash and
// characters below 0x20.
bool isPlain(ushort c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

} // namespace

JsonRequestWriter::JsonRequestWriter(QLatin1String action)
    : actionName(action)
{
    text.reserve(initialCapacity);
    text += '{';
    add(QLatin1String("action"), QString(action));
}

void JsonRequestWriter::add(QLatin1String key, qint64 value)
{
    appendKey(key);
    text += QByteArray::number(value);
}

void JsonRequestWriter::add(QLatin1String key, const QString &value)
{
    appendKey(key);
    appendString(value.constData(), value.size());
}

void JsonRequestWriter::add(const QString &key, const QString &value)
{
    appendKey(key.constData(), key.size());
    appendString(value.constData(), value.size());
}

void JsonRequestWriter::beginObject(QLatin1String key)
{
    appendKey(key);
    text += '{';
    ++depth;
    first = true;
}

void JsonRequestWriter::beginObject(const QString &key)
{
    appendKey(key.constData(), key.size());
    text += '{';
    ++depth;
    first = true;
}

void JsonRequestWriter::endObject()
{
    // The outermost object is left for finish to close, so a surplus call changes nothing.
    if (depth <= 1)
        return;
    text += '}';
    --depth;
    // The closed object is itself a member of its parent, so the next key needs a comma even after
    // an empty one: {"a":{},"b":1}.
    first = false;
}

QByteArray JsonRequestWriter::finish()
{
    for (; depth > 0; --depth)
        text += '}';
    return std::move(text);
}

void JsonRequestWriter::appendKey(const QChar *key, int length)
{
    if (!first)
        text += ',';
    first = false;
    appendString(key, length);
    text += ':';
}

void JsonRequestWriter::appendKey(QLatin1String key)
{
    // The whole key is checked before anything is appended, because the QChar overload writes the
    // comma itself.
    for (const char c : key) {
        if (!isPlain(uchar(c))) {
            const QString wide(key);
            appendKey(wide.constData(), wide.size());
            return;
        }
    }
    if (!first)
        text += ',';
    first = false;
    text += '"';
    text.append(key.data(), key.size());
    text += "\":";
}

void JsonRequestWriter::appendString(const QChar *chars, int length)
{
    text += '"';
    const QChar *end = chars + length;
    const QChar *p = chars;
    while (p < end) {
        // A stretch of plain ASCII is copied as it is.
        const QChar *run = p;
        while (p < end && isPlain(p->unicode()))
            ++p;
        if (p > run) {
            const int at = text.size();
            text.resize(at + int(p - run));
            // Taken only after the resize, which may move the buffer.
            char *out = text.data() + at;
            for (const QChar *c = run; c < p; ++c)
                *out++ = char(c->unicode());
        }
        if (p == end)
            break;
        const ushort c = p->unicode();
        if (c >= 0x80) {
            // Non-ASCII stretches keep surrogate pairs together for the UTF-8 conversion.
            const QChar *wide = p;
            while (p < end && p->unicode() >= 0x80)
                ++p;
            text += QStringView(wide, p - wide).toUtf8();
            continue;
        }
        switch (c) {
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        case '\b': text += "\\b"; break;
        case '\f': text += "\\f"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xf], hex[c & 0xf]};
            // The array has no terminating null, hence the explicit length.
            text.append(escaped, int(sizeof escaped));
        }
        }
        ++p;
    }
    text += '"';
}
