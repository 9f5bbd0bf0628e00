// Escaping and quoting of path bytes for the terminal, TSV, CSV and JSON.
#include "path_text.h"

#include <cstdint>

namespace songtime::cli {
namespace {

// Turns the bytes of a path into text for each kind of output, with no state kept between calls.
// EscapeForTerminal and JsonString walk the input by index: they first handle bytes that have an
// escape of their own, then ask Utf8SequenceLength how many bytes to copy whole. A length of 0
// marks a bad byte, which is taken alone so that the walk still moves on. The TSV and CSV
// functions go byte by byte and do not check UTF-8.
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstPrintable = 0x20;

void AppendHexByte(std::string *out, const char *prefix, unsigned char byte) {
    *out += prefix;
    *out += kHexDigits[byte >> 4];
    *out += kHexDigits[byte & 0x0F];
}

// A short escape for the four characters that break a line or a column, or
// null for any other byte.
const char *ShortEscape(char c) {
    switch (c) {
        case '\\': return "\\\\";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\r': return "\\r";
        default: return nullptr;
    }
}

// Bytes from 0x80 up do not count as controls here; the callers leave them to the UTF-8 check.
bool IsAsciiControl(unsigned char byte) { return byte < kFirstPrintable || byte == kDelete; }

// U+0080 to U+009F, written C2 80 to C2 9F: control characters a terminal may act on.
bool IsC1Control(const std::string &text, size_t at, size_t length) {
    // The length is tested first, so text[at + 1] is known to exist. C2 85 matches, C2 A0 (a
    // no-break space) does not.
    return length == 2 && static_cast<unsigned char>(text[at]) == 0xC2 &&
           static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

}  // namespace

// `at` must lie inside the text, because the lead byte is examined before any bounds check.
size_t Utf8SequenceLength(const std::string &text, size_t at) {
    const size_t left = text.size() - at;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const auto continuation = [&](size_t i, unsigned char low, unsigned char high) {
        // The bound comes first, so a sequence cut off by the end of the text fails here: E2 82 as
        // the last two bytes gives length 0.
        return i < left && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 needs A0 or more (shorter forms are overlong); ED stops at 9F (the surrogates follow).
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 needs 90 or more (overlong below); F4 stops at 8F (U+10FFFF).
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF) ? 4 : 0;
    }
    // Reached by leads that can start no valid sequence: 80 to BF (continuation bytes), C0 and C1
    // (overlong forms only), and F5 to FF.
    return 0;
}

std::string EscapeForTerminal(const std::string &path) {
    std::string out;
    out.reserve(path.size());
    for (size_t at = 0; at < path.size();) {
        const unsigned char byte = static_cast<unsigned char>(path[at]);
        // Backslash is escaped too, so a path holding a real backslash and an "n" prints as \\n
        // and cannot be mistaken for a newline, printed as \n.
        if (const char *escape = ShortEscape(path[at])) {
            out += escape;
            ++at;
            continue;
        }
        if (IsAsciiControl(byte)) {
            AppendHexByte(&out, "\\x", byte);
            ++at;
            continue;
        }
        const size_t length = Utf8SequenceLength(path, at);
        if (length == 0 || IsC1Control(path, at, length)) {
            // A bad byte alone; a C1 control as its two bytes.
            const size_t count = length == 0 ? 1 : length;
            // U+0085 comes out as \xc2\x85, a lone FF as \xff.
            for (size_t i = 0; i < count; ++i) AppendHexByte(&out, "\\x", static_cast<unsigned char>(path[at + i]));
            at += count;
            continue;
        }
        out.append(path, at, length);
        at += length;
    }
    return out;
}

std::string EscapeTsvField(const std::string &field) {
    std::string out;
    out.reserve(field.size());
    for (const char c : field) {
        if (const char *escape = ShortEscape(c))
            out += escape;
        else
            out += c;
    }
    return out;
}

std::string QuoteCsvField(const std::string &field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (const char c : field) {
        // A quote is written twice, so a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string JsonString(const std::string &text, bool *lossy) {
    *lossy = false;
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        // `continue` inside the switch goes to the next turn of the for loop, so an escaped byte
        // skips the checks below.
        switch (byte) {
            case '"': out += "\\\""; ++at; continue;
            case '\\': out += "\\\\"; ++at; continue;
            case '\b': out += "\\b"; ++at; continue;
            case '\f': out += "\\f"; ++at; continue;
            case '\n': out += "\\n"; ++at; continue;
            case '\r': out += "\\r"; ++at; continue;
            case '\t': out += "\\t"; ++at; continue;
            default: break;
        }
        if (IsAsciiControl(byte)) {
            AppendHexByte(&out, "\\u00", byte);
            ++at;
            continue;
        }
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
            *lossy = true;
            // Moves on by one byte only, so a cut-off E2 82 yields two replacement characters and
            // a valid character right after it is kept.
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    out += '"';
    return out;
}

std::string Base64(const std::string &bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t at = 0;
    // Goes through unsigned char first; where char is signed, a byte such as FF would otherwise
    // widen to FFFFFFFF and spoil the other bytes of the group.
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    for (; at + 3 <= bytes.size(); at += 3) {
        const uint32_t group = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
        // Takes six bits at a time from the top: "Man" is 4D616E, digits 19, 22, 5 and 46, written
        // "TWFu".
        for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Digits[(group >> shift) & 0x3F];
    }
    const size_t left = bytes.size() - at;
    if (left > 0) {
        // The absent bytes count as zero bits, and "=" fills the digits that hold none of the
        // input: "M" gives "TQ==", "Ma" gives "TWE=".
        const uint32_t group = byte(at) << 16 | (left == 2 ? byte(at + 1) << 8 : 0);
        out += kBase64Digits[(group >> 18) & 0x3F];
        out += kBase64Digits[(group >> 12) & 0x3F];
        out += left == 2 ? kBase64Digits[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

}  // namespace songtime::cli
