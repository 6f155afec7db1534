// One read of the control link, classified and routed: every read reaches the one part its
// text names, whole, or none; a picture number is a digit or a draw; reports we send are
// reports whatever the file is called and whatever is read behind them.
#include "control/controldispatch.h"
#include "control/controlmessage.h"
#include "control/progressreport.h"
#include "core/error.h"
#include "core/text.h"
#include "fuzzcheck.h"
#include "games/sticksboard.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Records what the read reached, as one line per call.
class RecordingTargets final : public ControlTargets {
public:
    bool refused = false;
    int randomAnswer = 0;
    QStringList calls;

    void sticksVictory() override { calls << u"victory"_s; }
    void sticksBoard(const QString& message) override {
        calls << u"board "_s + message;
        // What the game does with it: a whole board, or an Error for the box.
        try {
            sticks::decodeBoard(message);
        } catch (const Error&) {
        }
    }
    void sticksStarted() override { calls << u"started"_s; }
    bool pranksRefused() override { return refused; }
    int random(int range) override {
        calls << u"random %1"_s.arg(range);
        FUZZ_CHECK(range > 0);
        return randomAnswer % range;
    }
    void DrawOnScreen(int index) override { calls << u"draw %1"_s.arg(index); }
    void ChangeCursor(int index) override { calls << u"cursor %1"_s.arg(index); }
    void toggleShivering() override { calls << u"shake"_s; }
    void GetFileRCV(const QString& text) override { calls << u"file "_s + text; }
};

bool digitsOnly(QStringView s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(),
                                       [](QChar c) { return c.isDigit() && c.unicode() < 0x80; });
}

// Three lines each ended by CR LF, the last two decimal, then anything.
bool report(const QString& t) {
    const QStringList parts = t.split(u"\r\n"_s);
    if (parts.size() < 4)
        return false;
    for (int n = 0; n < 3; ++n)
        if (parts.at(n).contains(u'\r') || parts.at(n).contains(u'\n'))
            return false;
    return digitsOnly(parts.at(1)) && digitsOnly(parts.at(2));
}

bool boardInFront(const QString& t) {
    return t.startsWith(u"@S"_s) && digitsOnly(QStringView(t).mid(2, sticks::StickCount)) &&
           t.size() >= 2 + sticks::StickCount;
}

// The calls a read must make, from the message grammar. Empty with `fails` set: an Error.
QStringList expectedCalls(const QString& t, bool refused, int randomAnswer, bool& fails) {
    fails = false;
    if (t.isEmpty())
        return {};
    if (report(t) && !boardInFront(t))
        return {u"file "_s + t};
    const QChar second = t.size() > 1 ? t.at(1) : QChar();
    if (t.front() == u'@') {
        if (t == u"@Victory"_s)
            return {u"victory"_s};
        if (second == u'S')
            return {u"board "_s + t};
        if (t == u"@IsStarted"_s)
            return {u"started"_s};
        return {};
    }
    if (t.front() == u'~') {
        if (second == u'3')
            return {u"shake"_s};
        if (second != u'1' && second != u'2')
            return {};
        if (refused)
            return {};
        const QString target = second == u'1' ? u"draw"_s : u"cursor"_s;
        const QChar picture = t.size() > 2 ? t.at(2) : QChar();
        if (picture.isNull())
            return {u"random 8"_s, u"%1 %2"_s.arg(target).arg(randomAnswer % 8)};
        if (picture < u'0' || picture > u'9') {
            fails = true;
            return {};
        }
        return {u"%1 %2"_s.arg(target).arg(picture.unicode() - u'0')};
    }
    return {u"file "_s + t};
}

QStringList dispatch(const QString& t, bool refused, int randomAnswer, bool& failed) {
    RecordingTargets targets;
    targets.refused = refused;
    targets.randomAnswer = randomAnswer;
    failed = false;
    try {
        DispatchControlMessage(t, targets);
    } catch (const Error&) {
        failed = true;
    }
    return targets.calls;
}

void check(const QString& t, bool refused, int randomAnswer) {
    bool fails = false;
    const QStringList expected = expectedCalls(t, refused, randomAnswer, fails);
    bool failed = false;
    const QStringList calls = dispatch(t, refused, randomAnswer, failed);
    if (calls != expected || failed != fails) {
        std::fprintf(stderr, "read:     %s\nexpected: %s%s\ncalls:    %s%s\n",
                     qPrintable(t.toHtmlEscaped()), qPrintable(expected.join(u" | "_s)),
                     fails ? " (Error)" : "", qPrintable(calls.join(u" | "_s)),
                     failed ? " (Error)" : "");
        FUZZ_CHECK(calls == expected && failed == fails);
    }
}

QString kind(const QString& t) {
    bool failed = false;
    const QStringList calls = dispatch(t, false, 0, failed);
    return calls.isEmpty() ? QString() : calls.first().section(u' ', 0, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The read first, so that a seed of plain text is a read as it stands.
    const QString read = text::decode(QByteArray::fromStdString(input.ConsumeRandomLengthString()));
    const bool refused = input.ConsumeBool();
    const int randomAnswer = input.ConsumeIntegral<std::uint8_t>();

    // A report of ours, whatever the file is called and whatever is read behind it, goes to
    // the file window; only a whole board in front is a move.
    const QString name =
        text::decode(QByteArray::fromStdString(input.ConsumeRandomLengthString(64)));
    const std::uint32_t sentKb = input.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t totalKb = input.ConsumeIntegral<std::uint32_t>();
    const QString ours = progressreport::encode(name, sentKb, totalKb);
    const QString behind =
        text::decode(QByteArray::fromStdString(input.ConsumeRandomLengthString(64)));
    FUZZ_CHECK(kind(ours + behind) == (boardInFront(ours) ? u"board"_s : u"file"_s));

    // A board of ours is a move, whatever is read behind it.
    sticks::Board board{};
    for (bool& stick : board)
        stick = input.ConsumeBool();
    FUZZ_CHECK(kind(sticks::encodeBoard(board) + behind) == u"board"_s);

    // Any read, alone and with something read behind it.
    check(read, refused, randomAnswer);
    check(read + behind, refused, randomAnswer);
    return 0;
}
