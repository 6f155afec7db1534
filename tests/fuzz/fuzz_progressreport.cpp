// The progress report between the file windows: what ours says reads back whole, whatever the
// file is called and whatever is read behind it, and the counts of any report read as the
// control link tells reports apart are numbers or a clear refusal.
#include "control/controlmessage.h"
#include "control/progressreport.h"
#include "core/text.h"
#include "fuzzcheck.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Leading blanks, a sign and decimal digits within 32 bits, worked out the long way.
std::optional<int> count(QStringView s) {
    while (s.startsWith(u' '))
        s = s.sliced(1);
    const bool negative = s.startsWith(u'-');
    if (negative || s.startsWith(u'+'))
        s = s.sliced(1);
    if (s.isEmpty())
        return std::nullopt;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    while (s.size() > 1 && s.front() == u'0')
        s = s.sliced(1);
    if (s.size() > 10)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : s)
        value = value * 10 + (c.unicode() - u'0');
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The read first, so that a seed of plain text is a read as it stands.
    const QString read = text::decode(QByteArray::fromStdString(input.ConsumeRandomLengthString()));

    // Ours, for any file name and any kilobytes a file of ours can have.
    const qint64 totalKb = input.ConsumeIntegralInRange<qint64>(0, Q_INT64_C(9999999999) / 1024);
    const qint64 sentKb = input.ConsumeIntegralInRange<qint64>(0, totalKb);
    const QString name =
        fuzz::utf16(QByteArray::fromStdString(input.ConsumeRemainingBytesAsString()));
    const QString ours = progressreport::encode(name, sentKb, totalKb);
    // It crosses the wire in the code page, and more may be read behind it.
    const QString arrived = text::decode(text::encode(ours + read));
    FUZZ_CHECK(isProgressReport(arrived));
    const QStringList lines = text::splitLines(arrived);
    FUZZ_CHECK(lines.size() >= 3);
    QString shown = text::decode(text::encode(name));
    shown.replace(u'\r', u' ').replace(u'\n', u' ');
    FUZZ_CHECK(lines.at(0) == shown);
    FUZZ_CHECK(progressreport::parseCount(lines.at(1)) == sentKb);
    FUZZ_CHECK(progressreport::parseCount(lines.at(2)) == totalKb);
    FUZZ_CHECK(arrived != progressreport::notice());

    // Any read: a count is a number exactly as the long way says.
    FUZZ_CHECK(progressreport::parseCount(read) == count(read));
    // A read the control link takes for a report has its three lines where the window reads
    // them, the name before the first CR LF and the counts decimal.
    if (isProgressReport(read)) {
        const QStringList got = text::splitLines(read);
        FUZZ_CHECK(got.size() >= 3);
        const QStringList parts = read.split(u"\r\n"_s);
        for (int n = 0; n < 3; ++n)
            FUZZ_CHECK(got.at(n) == parts.at(n));
        FUZZ_CHECK(progressreport::parseCount(got.at(1)) == count(got.at(1)));
    }
    return 0;
}
