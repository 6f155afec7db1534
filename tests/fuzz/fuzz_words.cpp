// Words.txt as the phrase list loads it, from any bytes on disk: every line listed once, in
// the list's order, the same order adding them one by one gives, and a saved list loads back
// as itself.
#include "app/phraserules.h"
#include "core/error.h"
#include "core/text.h"
#include "fuzzcheck.h"

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString& wordsPath() {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(u"Words.txt"_s);
    FUZZ_CHECK(dir.isValid());
    return path;
}

void store(const QByteArray& bytes) {
    QFile f(wordsPath());
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The user's language decides the order; Russian, and the C locale's stand-in.
    static const phrases::Order russian(QLocale(QLocale::Russian, QLocale::Russia));
    static const phrases::Order c(QLocale::c());
    const phrases::Order& order = size % 2 ? russian : c;

    const QByteArray bytes = fuzz::bytes(data, size);
    store(bytes);
    const QStringList entries = phrases::readWords(wordsPath(), order).lines;

    // Every line of the file, no more, no fewer, in order, and just as the list would hold
    // them had the user added them one by one.
    const QStringList lines = text::splitLines(text::decodeWindows1251OrUtf8(bytes));
    QStringList added;
    for (const QString& line : lines)
        added.insert(order.insertRow(added, line), line);
    for (qsizetype i = 1; i < entries.size(); ++i)
        FUZZ_CHECK(!order.lessThan(entries.at(i), entries.at(i - 1)));
    FUZZ_CHECK(entries == added);

    // Saved after an add and loaded at the next start: the same list, when it was read as
    // Windows-1251 and its bytes do not happen to read as UTF-8. (Characters of a UTF-8 file
    // that the code page has not come back as '?', which may sort elsewhere.)
    text::writeLinesAtomically(wordsPath(), entries);
    const QStringList reloaded = phrases::readWords(wordsPath(), order).lines;
    const QByteArray written = text::encode(text::joinLines(entries));
    if (text::decodeWindows1251OrUtf8(bytes) == text::decode(bytes) &&
        text::decodeWindows1251OrUtf8(written) == text::decode(written))
        FUZZ_CHECK(reloaded == entries);
    else
        FUZZ_CHECK(reloaded.size() == entries.size());
    return 0;
}
