// Windows-1251 both ways and the string-list line rules, over any bytes and any UTF-16.
#include "core/text.h"
#include "fuzzcheck.h"

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// What each of the 256 bytes reads as.
const QString& everyByte() {
    static const QString all = [] {
        QByteArray b(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            b[i] = char(i);
        return text::decode(b);
    }();
    return all;
}

// Whether some byte reads as `c`.
bool held(QChar c) {
    static const std::vector<bool> table = [] {
        std::vector<bool> t(0x10000);
        for (QChar b : everyByte())
            t[b.unicode()] = true;
        return t;
    }();
    return table[c.unicode()];
}

// The lines of `s` written out as a string list writes them: every CR LF, lone CR and lone
// LF a CR LF, and a CR LF after a last line that had none.
QString withListBreaks(QString s) {
    s.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    if (!s.isEmpty() && !s.endsWith(u'\n'))
        s += u'\n';
    return s.replace(u"\n"_s, u"\r\n"_s);
}

void checkLines(const QString& s) {
    const QStringList lines = text::splitLines(s);
    for (const QString& line : lines)
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'));
    const QString joined = text::joinLines(lines);
    FUZZ_CHECK(joined == withListBreaks(s));
    FUZZ_CHECK(text::splitLines(joined) == lines);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytes(data, size);

    // Bytes from the wire or a file: one character each, and back to the very same bytes.
    const QString decoded = text::decode(bytes);
    FUZZ_CHECK(decoded.size() == bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(decoded.at(i) == everyByte().at(std::uint8_t(bytes.at(i))));
    FUZZ_CHECK(text::encode(decoded) == bytes);

    // Any text going out: one byte per character (a surrogate pair is one, a lone surrogate
    // one), the very character where the code page has it and '?' where it has not.
    const QString any = fuzz::utf16(bytes);
    const QByteArray encoded = text::encode(any);
    const QString back = text::decode(encoded);
    qsizetype k = 0;
    for (qsizetype i = 0; i < any.size(); ++i, ++k) {
        FUZZ_CHECK(k < back.size());
        const bool pair =
            any.at(i).isHighSurrogate() && i + 1 < any.size() && any.at(i + 1).isLowSurrogate();
        FUZZ_CHECK(back.at(k) == (!pair && held(any.at(i)) ? any.at(i) : u'?'));
        if (pair)
            ++i;
    }
    FUZZ_CHECK(k == back.size());

    checkLines(decoded);
    checkLines(any);
    return 0;
}
