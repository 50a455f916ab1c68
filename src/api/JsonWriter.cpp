/*
 * Serialises a JsonValue tree to compact JSON text, with no whitespace between tokens. writeValue
 * recurses through objects and arrays in their stored order and sends member names and string
 * contents through writeString, which escapes them. Numbers and the true/false literals are copied
 * from their stored text unchanged, so a number keeps the literal it was parsed or built with.
 */
#include "api/Json.h"

namespace kaorvalis::api {

namespace {

void writeString(const QString& text, QString& out)
{
    // Each nibble of a UTF-16 unit, from high to low, indexes this table to give one upper-case
    // hex digit.
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out += u'"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        // JSON allows "/" either raw or escaped; the escaped form reads back as "/".
        case u'/':
            out += QLatin1String("\\/");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        default:
            // Escaping every UTF-16 unit outside printable ASCII keeps bodies pure ASCII, so no
            // server can misread their charset; a surrogate pair becomes two escapes.
            if (u < 0x20 || u > 0x7F) {
                out += QLatin1String("\\u");
                out += QChar(kHex[(u >> 12) & 0xF]);
                out += QChar(kHex[(u >> 8) & 0xF]);
                out += QChar(kHex[(u >> 4) & 0xF]);
                out += QChar(kHex[u & 0xF]);
            } else {
                out += c;
            }
        }
    }
    out += u'"';
}

void writeValue(const JsonValue& value, QString& out)
{
    switch (value.kind()) {
    case JsonValue::Kind::Object:
        out += u'{';
        // Members are written by position, in the order the object holds them.
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += u',';
            }
            writeString(value.nameAt(i), out);
            out += u':';
            writeValue(value.at(i), out);
        }
        out += u'}';
        break;
    case JsonValue::Kind::Array:
        out += u'[';
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += u',';
            }
            writeValue(value.at(i), out);
        }
        out += u']';
        break;
    case JsonValue::Kind::String:
        writeString(value.text(), out);
        break;
    case JsonValue::Kind::Number:
    case JsonValue::Kind::True:
    case JsonValue::Kind::False:
        // No formatting happens here: the stored text, such as a literal like 1e400 kept from
        // parsing, is the output.
        out += value.text();
        break;
    case JsonValue::Kind::Null:
        out += QLatin1String("null");
        break;
    }
}

} // namespace

// One string is passed by reference through the recursion, so nested values append to it rather
// than building their own strings.
QString JsonValue::toJson() const
{
    QString out;
    writeValue(*this, out);
    return out;
}

} // namespace kaorvalis::api
