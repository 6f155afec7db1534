// FileLog.txt as the file window loads it at start and saves it at the end, from any bytes on
// disk: every line kept in its place, and a session's new lines saved and loaded back.
#include "core/text.h"
#include "files/transferlog.h"
#include "fuzzcheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <fuzzer/FuzzedDataProvider.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString& logPath() {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(u"FileLog.txt"_s);
    FUZZ_CHECK(dir.isValid());
    return path;
}

// Whether `line` comes back from the file as it was: no line break in it, and every
// character one the code page holds.
bool keeps(const QString& line) {
    return !line.contains(u'\r') && !line.contains(u'\n') &&
           text::decode(text::encode(line)) == line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The file first, so that a seed of plain bytes is a log as it stands.
    const QByteArray file = QByteArray::fromStdString(input.ConsumeRandomLengthString());
    QFile::remove(logPath());
    if (input.ConsumeBool()) { // else there is no log yet
        QFile f(logPath());
        FUZZ_CHECK(f.open(QIODevice::WriteOnly));
        FUZZ_CHECK(f.write(file) == file.size());
    }
    const bool exists = QFile::exists(logPath());

    QStringList log = transferlog::load(logPath()).lines;
    FUZZ_CHECK(log == (exists ? text::splitLines(text::decode(file)) : QStringList()));

    // A session sends and receives a file, then saves; the next start loads what it saved.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(
        input.ConsumeIntegralInRange<qint64>(0, Q_INT64_C(4102444800000)), Qt::UTC);
    const QString path =
        fuzz::utf16(QByteArray::fromStdString(input.ConsumeRemainingBytesAsString()));
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    log << transferlog::sentLine(when, path, russian)
        << transferlog::receivedLine(when, path, russian);
    transferlog::save(logPath(), log);
    const QStringList next = transferlog::load(logPath()).lines;
    if (std::all_of(log.begin(), log.end(), keeps))
        FUZZ_CHECK(next == log);
    else // a line with a break in it comes back as two, never two as one
        FUZZ_CHECK(next.size() >= log.size());
    return 0;
}
