/*
 * Converts RTF to an HTML page in one pass over the bytes, keeping the current format in now_ and
 * a stack of saved formats for open groups. Text bytes gather in pending_ until the format changes
 * or something else must follow them; flush() then decodes them into paragraph_, and
 * endParagraph() wraps that into body_. Title text takes a separate way into title_. Whatever
 * writes to paragraph_ or title_ directly has to call flush() first, or the text comes out in the
 * wrong order.
 */
#include "core/rtfhtml.h"

#include "core/text.h"

#include <QList>

using namespace Qt::Literals::StringLiterals;

namespace {

// RTF measures in twips (1/20 pt) and font sizes in half points; Qt's rich text takes its
// spacing and indents in pixels only, 96 to the inch.
constexpr double TwipsPerPixel = 15.0;
// 24 half points are 12 pt, the size set on the page body; text of this size needs no font-size of
// its own.
constexpr int DefaultHalfPoints = 24;
// A group nested deeper than any real document is read as text, so a hostile file cannot
// make the state stack grow without bound.
constexpr int MaxDepth = 64;

// The state that a group saves and restores as a whole: whatever is changed inside braces ends
// with them, skip and title included.
struct Format {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = DefaultHalfPoints;
    // Paragraph properties, in twips.
    int spaceBefore = 0;
    int spaceAfter = 0;
    int leftIndent = 0;
    int firstIndent = 0;
    bool centred = false;
    bool skip = false; // inside a destination that is not text (font table, information ...)
    bool title = false;

    // Leaves out the paragraph fields, so a change of spacing or indent in mid-text does not split
    // a span.
    bool sameCharacters(const Format& o) const {
        return bold == o.bold && italic == o.italic && underline == o.underline &&
               halfPoints == o.halfPoints;
    }
    void resetParagraph() {
        spaceBefore = spaceAfter = leftIndent = firstIndent = 0;
        centred = false;
    }
};

// For example, 360 twips become 24px.
QString pixels(int twips) {
    return QString::number(qRound(twips / TwipsPerPixel)) + u"px"_s;
}

// Keeps a reference to the input, which must outlive it, and is good for one run(), as position
// and output are not reset.
class Converter {
public:
    explicit Converter(const QByteArray& rtf) : in_(rtf) {}

    QString run() {
        while (at_ < in_.size()) {
            const char c = in_.at(at_++);
            if (c == '{')
                open();
            else if (c == '}')
                close();
            else if (c == '\\')
                control();
            else if (c != '\r' && c != '\n')
                byte(c);
        }
        // Text after the last \par still becomes a paragraph; without such text no empty one is
        // added.
        endParagraph(false);
        return u"<html><head><meta charset=\"utf-8\"><title>"_s + title_.toHtmlEscaped() +
               u"</title></head><body style=\"font-size:%1pt\">"_s.arg(DefaultHalfPoints / 2.0) +
               body_ + u"</body></html>"_s;
    }

private:
    void open() {
        flush();
        stack_.append(now_);
        if (stack_.size() > MaxDepth) {
            stack_.removeLast();
            byte('{');
        }
    }

    void close() {
        // Also moves the title's bytes out while the title group ends. A closing brace with no
        // open group leaves the format as it is.
        flush();
        if (!stack_.isEmpty())
            now_ = stack_.takeLast();
    }

    void byte(char c) {
        // Checked before title, so a skipped destination adds nothing to either output.
        if (now_.skip)
            return;
        if (now_.title) {
            titleBytes_ += c;
            return;
        }
        // Formats are compared when a byte arrives, not when a control word does, so \b\b0 with no
        // text between makes no span.
        if (!pending_.isEmpty() && !pendingFormat_.sameCharacters(now_))
            flush();
        if (pending_.isEmpty())
            pendingFormat_ = now_;
        pending_ += c;
    }

    void control() {
        // A lone backslash at the end of the input is dropped.
        if (at_ >= in_.size())
            return;
        const char c = in_.at(at_);
        if (!isAsciiLetter(c)) {
            ++at_;
            symbol(c);
            return;
        }
        QByteArray word;
        while (at_ < in_.size() && isAsciiLetter(in_.at(at_)))
            word += in_.at(at_++);
        bool hasValue = false;
        int value = 0;
        // Counts from the minus sign, so sign and digits together take at most 10 characters. A
        // minus alone, or a number too large for int, leaves hasValue false.
        const qsizetype digitsFrom = at_;
        if (at_ < in_.size() && in_.at(at_) == '-')
            ++at_;
        while (at_ < in_.size() && in_.at(at_) >= '0' && in_.at(at_) <= '9' &&
               at_ - digitsFrom < 10)
            ++at_;
        if (at_ > digitsFrom)
            value = in_.mid(digitsFrom, at_ - digitsFrom).toInt(&hasValue);
        if (at_ < in_.size() && in_.at(at_) == ' ')
            ++at_; // the space that ends a control word is not text
        // A word without a number gets 1, which turns a switch on: \b is bold, \b0 is not.
        keyword(word, hasValue ? value : 1, hasValue);
    }

    static bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    void symbol(char c) {
        switch (c) {
        case '\'': {
            bool ok = false;
            // \'cf becomes the single byte 0xCF, decoded later with its neighbours. If no hex
            // number follows, nothing more is consumed and the characters are read as usual.
            const int v = in_.mid(at_, 2).toInt(&ok, 16);
            if (ok) {
                at_ += 2;
                byte(char(v));
            }
            break;
        }
        case '*':
            now_.skip = true; // a destination this reader need not know
            break;
        case '~':
            byte('\xa0'); // the no-break space of Windows-1251
            break;
        case '_':
            byte('-');
            break;
        case '\r':
        case '\n':
            // A backslash before a line break acts as \par. With \r\n, the \n left over is ignored
            // by run().
            endParagraph(true);
            break;
        case '-':
            break; // an optional hyphen
        default:
            byte(c); // \\ \{ \} stand for themselves
        }
    }

    void keyword(const QByteArray& w, int value, bool hasValue) {
        if (w == "par") {
            endParagraph(true);
        } else if (w == "pard") {
            // Resets the paragraph fields alone; bold, size and the like last until \plain or the
            // end of the group.
            now_.resetParagraph();
        } else if (w == "plain") {
            flush();
            now_.bold = now_.italic = now_.underline = false;
            now_.halfPoints = DefaultHalfPoints;
        } else if (w == "b") {
            now_.bold = value != 0;
        } else if (w == "i") {
            now_.italic = value != 0;
        } else if (w == "ul") {
            now_.underline = value != 0;
        } else if (w == "ulnone") {
            // Other underline words are not recognised and fall through without effect, as any
            // unknown word does.
            now_.underline = false;
        } else if (w == "fs" && hasValue && value > 0 && value < 1000) {
            // \fs28 gives 14 pt; a missing number, or one outside 1 to 999, keeps the current
            // size.
            now_.halfPoints = value;
        } else if (w == "sa") {
            now_.spaceAfter = value;
        } else if (w == "sb") {
            now_.spaceBefore = value;
        } else if (w == "li") {
            now_.leftIndent = value;
        } else if (w == "fi") {
            now_.firstIndent = value;
        } else if (w == "qc") {
            now_.centred = true;
        } else if (w == "ql" || w == "qj" || w == "qr") {
            now_.centred = false;
        } else if (w == "tab") {
            // Two blanks that HTML keeps apart: a no-break space, then a space.
            byte('\xa0');
            byte(' ');
        } else if (w == "line") {
            // The text before the break must be in paragraph_ before the tag is.
            flush();
            paragraph_ += u"<br>"_s;
        } else if (w == "u" && hasValue) {
            flush();
            // Negative values stand for the upper half of the 16-bit range.
            const char16_t unit = char16_t(value < 0 ? value + 65536 : value);
            // Bypasses pending_, because this is already a UTF-16 unit and not a byte to decode;
            // so it gets no span either.
            if (now_.title)
                title_ += QChar(unit);
            else if (!now_.skip)
                paragraph_ += QString(QChar(unit)).toHtmlEscaped();
            skipFallback();
        } else if (w == "uc" && hasValue) {
            fallback_ = qBound(0, value, 8);
        } else if (w == "title") {
            now_.title = true;
            // Lifts the skip set by an enclosing \info; closing the title's group brings the skip
            // back.
            now_.skip = false;
        } else if (w == "fonttbl" || w == "colortbl" || w == "stylesheet" || w == "info" ||
                   w == "pict" || w == "header" || w == "footer" || w == "object") {
            now_.skip = true;
        }
    }

    // The characters after \uN that stand in for it where Unicode is not read.
    void skipFallback() {
        for (int n = 0; n < fallback_ && at_ < in_.size(); ++n) {
            if (in_.at(at_) == '\\' && at_ + 3 < in_.size() && in_.at(at_ + 1) == '\'')
                at_ += 4;
            else if (in_.at(at_) == '{' || in_.at(at_) == '}')
                break;
            else
                ++at_;
        }
    }

    // Pending bytes go out as text in the format they were written in.
    void flush() {
        if (!titleBytes_.isEmpty()) {
            title_ += text::decode(titleBytes_);
            titleBytes_.clear();
        }
        if (pending_.isEmpty())
            return;
        // Escaped after decoding and before the tags are added, so a "<" in the document shows as
        // text while the span stays markup.
        const QString text = text::decode(pending_).toHtmlEscaped();
        pending_.clear();
        QStringList style;
        // Uses the format kept with the first pending byte; now_ may have changed since.
        if (pendingFormat_.bold)
            style << u"font-weight:bold"_s;
        if (pendingFormat_.italic)
            style << u"font-style:italic"_s;
        if (pendingFormat_.underline)
            style << u"text-decoration:underline"_s;
        if (pendingFormat_.halfPoints != DefaultHalfPoints)
            style << u"font-size:%1pt"_s.arg(pendingFormat_.halfPoints / 2.0);
        paragraph_ += style.isEmpty()
                          ? text
                          : u"<span style=\"%1\">%2</span>"_s.arg(style.join(u"; "_s), text);
        hasText_ = true;
    }

    void endParagraph(bool explicitEnd) {
        flush();
        // An explicit end writes a paragraph even when empty, which keeps the document's blank
        // lines.
        if (!explicitEnd && !hasText_)
            return;
        // Spacing, indents and alignment are those in force where the paragraph ends, so \qc
        // anywhere before \par centres all of it.
        QStringList style{u"margin-top:"_s + pixels(now_.spaceBefore),
                          u"margin-bottom:"_s + pixels(now_.spaceAfter)};
        if (now_.leftIndent)
            style << u"margin-left:"_s + pixels(now_.leftIndent);
        if (now_.firstIndent)
            style << u"text-indent:"_s + pixels(now_.firstIndent);
        if (now_.centred)
            style << u"text-align:center"_s;
        body_ += u"<p style=\""_s + style.join(u"; "_s) + u"\">"_s + paragraph_ + u"</p>\n"_s;
        paragraph_.clear();
        hasText_ = false;
    }

    const QByteArray& in_;
    qsizetype at_ = 0;
    Format now_;
    QList<Format> stack_;
    QByteArray pending_;
    Format pendingFormat_;
    QByteArray titleBytes_;
    QString title_;
    QString paragraph_;
    bool hasText_ = false;
    QString body_;
    int fallback_ = 1;
};

} // namespace

QString rtfToHtml(const QByteArray& rtf) {
    return Converter(rtf).run();
}
