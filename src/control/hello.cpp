#include "control/hello.h"

#include "core/error.h"

using namespace Qt::Literals::StringLiterals;

namespace hello {

namespace {

bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

Hello ours() {
    Hello h;
    h.lowest = CurrentVersion;
    h.highest = CurrentVersion;
    h.release = QStringLiteral(TOLCHAT_RELEASE);
    h.capabilities = {Digest.toString(), Resume.toString(), Folders.toString(), Batch.toString()};
    return h;
}

QByteArray encode(const Hello& h) {
    QByteArray out = Magic.toByteArray() + ' ' + QByteArray::number(h.lowest);
    if (h.highest != h.lowest)
        out += '-' + QByteArray::number(h.highest);
    if (!h.release.isEmpty())
        out += ' ' + h.release.toLatin1();
    for (const QString& name : h.capabilities)
        out += ' ' + name.toLatin1();
    out += '\n';
    // One reading of the grammar, the reader's: what it does not complete as `h` is not sent.
    Reader back;
    QByteArrayView bytes = out;
    if (back.feed(bytes) != Reader::Status::Complete || !bytes.isEmpty() || back.hello() != h)
        throw Error(u"Приветствие не по правилам: %1"_s.arg(QString::fromLatin1(out.trimmed())));
    return out;
}

std::optional<Agreement> commonGround(const Hello& ours, const Hello& theirs) {
    const int highest = qMin(ours.highest, theirs.highest);
    if (highest < qMax(ours.lowest, theirs.lowest))
        return std::nullopt;
    Agreement a;
    a.version = highest;
    for (const QString& name : ours.capabilities)
        if (theirs.capabilities.contains(name))
            a.capabilities << name;
    return a;
}

Reader::Status Reader::feed(QByteArrayView& bytes) {
    while (status_ == Status::NeedMore && !bytes.isEmpty()) {
        const char c = bytes.front();
        bytes = bytes.sliced(1);
        status_ = take(c);
    }
    return status_;
}

Reader::Status Reader::take(char c) {
    if (++taken_ > MaxLength)
        return Status::Malformed;
    switch (field_) {
    case Field::Magic: {
        const qsizetype at = taken_ - 1;
        if (at < Magic.size())
            return c == Magic[at] ? Status::NeedMore : Status::Malformed;
        if (c != ' ')
            return Status::Malformed;
        field_ = Field::Lowest;
        return Status::NeedMore;
    }
    case Field::Lowest:
    case Field::Highest:
        if (isDigit(c)) {
            if ((digits_ == 0 && c == '0') || digits_ == 3)
                return Status::Malformed;
            number_ = number_ * 10 + (c - '0');
            ++digits_;
            return Status::NeedMore;
        }
        if (digits_ == 0)
            return Status::Malformed;
        return endVersions(c);
    case Field::NameStart:
        // A release comes first of all, before any name.
        if (isDigit(c) && hello_.release.isEmpty() && hello_.capabilities.isEmpty()) {
            field_ = Field::Major;
            digits_ = 0;
            return takeRelease(c);
        }
        if (!isLower(c) || hello_.capabilities.size() == MaxCapabilities)
            return Status::Malformed;
        name_ = QByteArray(1, c);
        field_ = Field::Name;
        return Status::NeedMore;
    case Field::Name:
        if (isLower(c) || isDigit(c) || c == '-') {
            if (name_.size() == MaxNameLength)
                return Status::Malformed;
            name_ += c;
            return Status::NeedMore;
        }
        if ((c != ' ' && c != '\n') || !endName())
            return Status::Malformed;
        field_ = Field::NameStart;
        return c == '\n' ? Status::Complete : Status::NeedMore;
    case Field::Major:
    case Field::Minor:
        return takeRelease(c);
    }
    return Status::Malformed;
}

Reader::Status Reader::takeRelease(char c) {
    if (isDigit(c)) {
        // "0" stands alone; other numbers have no leading zero.
        if (digits_ == 3 || (digits_ == 1 && name_.back() == '0'))
            return Status::Malformed;
        name_ = digits_ == 0 ? QByteArray(1, c) : name_ + c;
        ++digits_;
        return Status::NeedMore;
    }
    if (digits_ == 0)
        return Status::Malformed;
    if (field_ == Field::Major) {
        if (c != '.')
            return Status::Malformed;
        hello_.release = QString::fromLatin1(name_) + u'.';
        field_ = Field::Minor;
        digits_ = 0;
        return Status::NeedMore;
    }
    if (c != ' ' && c != '\n')
        return Status::Malformed;
    hello_.release += QString::fromLatin1(name_);
    field_ = Field::NameStart;
    return c == '\n' ? Status::Complete : Status::NeedMore;
}

// The byte after a version's digits.
Reader::Status Reader::endVersions(char c) {
    if (field_ == Field::Lowest) {
        hello_.lowest = number_;
        hello_.highest = number_;
        if (c == '-') {
            field_ = Field::Highest;
            digits_ = 0;
            number_ = 0;
            return Status::NeedMore;
        }
    } else {
        // "1-1" would be a second spelling of "1".
        if (number_ <= hello_.lowest)
            return Status::Malformed;
        hello_.highest = number_;
    }
    if (c == ' ') {
        field_ = Field::NameStart;
        return Status::NeedMore;
    }
    return c == '\n' ? Status::Complete : Status::Malformed;
}

// False when the name was there already.
bool Reader::endName() {
    const QString name = QString::fromLatin1(name_);
    if (hello_.capabilities.contains(name))
        return false;
    hello_.capabilities << name;
    return true;
}

} // namespace hello
