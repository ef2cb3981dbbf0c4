/*
 * Builds script calls for the chat page: composePageCall() copies the script once from left to
 * right and puts each argument in through escapeJavascriptString().
 */
#include "ui/chat/PageScript.h"

QString escapeJavascriptString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\'':
            out += QLatin1String("\\'");
            break;
        default:
            if (u < 0x20 || u == 0x2028 || u == 0x2029)
                out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString composePageCall(const QString &script, const QStringList &args)
{
    QString out;
    out.reserve(script.size() + 64);
    const int n = script.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = script.at(i);
        if (c != QLatin1Char('%') || i + 1 >= n || !script.at(i + 1).isDigit()) {
            out += c;
            continue;
        }
        // The longest run of at most two digits that names an argument.
        int index = script.at(i + 1).digitValue();
        int digits = 1;
        if (i + 2 < n && script.at(i + 2).isDigit()) {
            const int two = index * 10 + script.at(i + 2).digitValue();
            // With 3 arguments, %12 is argument 1 followed by the character 2; with 13 arguments
            // it is argument 12.
            if (two < args.size()) {
                index = two;
                digits = 2;
            }
        }
        if (index >= args.size()) {
            // Only the percent sign is copied here; its digits follow as ordinary characters in
            // the next rounds.
            out += c;
            continue;
        }
        out += escapeJavascriptString(args.at(index));
        // Skips the digits; the loop's own step skips the percent sign.
        i += digits;
    }
    return out;
}
