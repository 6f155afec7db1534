// Two real copies on IPv6 addresses, link-local ones with their scope, and on IPv4 through a
// dual-stack listener: they connect, chat, send files both ways, and show each other's
// address as the user would type it. A peer met in the plain and the IPv4-mapped form is one. The
// test makes a network of its own (it needs root).
#include "filesends.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QtTest>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One veth link with two IPv6 addresses of a private range, two link-local ones and two
// IPv4 ones, in a network namespace of this process alone; the loopback pairs of the other
// tests stay out of it. Empty when the network stands, otherwise why it does not.
QString enterOwnNetwork() {
    if (::geteuid() != 0)
        return u"a network of its own needs root"_s;
    if (::unshare(CLONE_NEWNET) != 0)
        return u"unshare(CLONE_NEWNET): "_s + QString::fromLocal8Bit(std::strerror(errno));
    const char* const steps[] = {
        "ip link set lo up",
        "ip link add tc0 type veth peer name tc1",
        "ip link set tc0 up",
        "ip link set tc1 up",
        "ip -6 addr add fd00::1/64 dev tc0 nodad",
        "ip -6 addr add fd00::2/64 dev tc0 nodad",
        "ip -6 addr add fe80::1/64 dev tc0 nodad",
        "ip -6 addr add fe80::2/64 dev tc0 nodad",
        "ip addr add 10.0.0.1/24 dev tc0",
        "ip addr add 10.0.0.2/24 dev tc0",
    };
    for (const char* step : steps)
        if (std::system(step) != 0)
            return u"'%1' failed (scripts/install-deps.sh installs iproute2)"_s.arg(
                QString::fromLatin1(step));
    return {};
}

QStringList lines(const QPlainTextEdit* memo) {
    const QString all = memo->toPlainText();
    return all.isEmpty() ? QStringList() : all.split(u'\n');
}

void typeLine(QPlainTextEdit* memo, const QString& text) {
    memo->setFocus();
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, memo, Qt::Key(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
    QTest::keyClick(memo, Qt::Key_Return);
}

// Chooses a new file of `bytes` with "Обзор..." and clicks "Отправить!".
void send(TestCopy& from, const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    from.dialogs.queue({true, path, {}, {}});
    from.files().ui.Search->click();
    from.files().ui.BSend->click();
}

} // namespace

class TestIpv6Links : public QObject {
    Q_OBJECT
public:
    explicit TestIpv6Links(QString whyNot) : whyNot_(std::move(whyNot)) {}

private slots:
    void init();
    void chatAndFilesBothWays_data();
    void chatAndFilesBothWays();
    void unboundDiallerTakesFileInMappedForm();

private:
    QString whyNot_;
};

void TestIpv6Links::init() {
    if (!whyNot_.isEmpty())
        QSKIP(qPrintable(whyNot_));
}

void TestIpv6Links::chatAndFilesBothWays_data() {
    QTest::addColumn<QString>("listener"); // empty: every address
    QTest::addColumn<QString>("dialler");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("listenerSees");
    QTest::addColumn<QString>("diallerSees");
    // A listener on every address of this one computer holds the ports of the dialler's
    // listeners too: the dialler says so at start and receives no files.
    QTest::addColumn<bool>("portsTaken");
    QTest::newRow("private range")
        << u"fd00::1"_s << u"fd00::2"_s << u"fd00::1"_s << u"fd00::2"_s << u"fd00::1"_s << false;
    QTest::newRow("in brackets") << u"fd00::1"_s << u"fd00::2"_s << u" [fd00::1] "_s << u"fd00::2"_s
                                 << u"fd00::1"_s << false;
    // Link-local addresses mean something only with their interface, on both sides.
    QTest::newRow("link-local") << u"fe80::1%tc0"_s << u"fe80::2%tc0"_s << u"fe80::1%tc0"_s
                                << u"fe80::2%tc0"_s << u"fe80::1%tc0"_s << false;
    QTest::newRow("ipv4 typed mapped") << u"10.0.0.1"_s << u"10.0.0.2"_s << u"::ffff:10.0.0.1"_s
                                       << u"10.0.0.2"_s << u"10.0.0.1"_s << false;
    // A listener on every address sees an IPv4 peer in the IPv4-mapped form.
    QTest::newRow("dual-stack listener")
        << QString() << u"10.0.0.2"_s << u"10.0.0.1"_s << u"10.0.0.2"_s << u"10.0.0.1"_s << true;
    QTest::newRow("dual-stack listener, ipv6 peer")
        << QString() << u"fd00::2"_s << u"fd00::1"_s << u"fd00::2"_s << u"fd00::1"_s << true;
    // The listener learns the interface of a link-local peer from the connection itself.
    QTest::newRow("dual-stack listener, link-local peer")
        << QString() << u"fe80::2%tc0"_s << u"fe80::1%tc0"_s << u"fe80::2%tc0"_s << u"fe80::1%tc0"_s
        << true;
}

void TestIpv6Links::chatAndFilesBothWays() {
    QFETCH(QString, listener);
    QFETCH(QString, dialler);
    QFETCH(QString, typed);
    QFETCH(QString, listenerSees);
    QFETCH(QString, diallerSees);
    QFETCH(bool, portsTaken);
    TestCopy a{listener.isEmpty() ? QHostAddress() : QHostAddress(listener)};
    TestCopy b{QHostAddress(dialler)};
    QVERIFY(!b.address.isNull());

    b.dialogs.queueInput(typed);
    b.form().ui.SpeedButton1->click();
    QVERIFY2(QTest::qWaitFor([&] { return TwoCopies::linksStand(a, b); }, 5000),
             qPrintable(b.status()));
    QCOMPARE(a.status(), u"Соединено с "_s + listenerSees);
    QCOMPARE(b.status(), u"Соединено с "_s + diallerSees);
    // The notices' titles, and where each file window sends to.
    QCOMPARE(a.form().peerLabel(), listenerSees);
    QCOMPARE(b.form().peerLabel(), diallerSees);
    QCOMPARE(a.files().transfer.peerHost(), listenerSees);
    QCOMPARE(b.files().transfer.peerHost(), diallerSees);

    typeLine(b.form().ui.Memo1, u"Привет"_s);
    QTRY_COMPARE(lines(a.form().ui.Memo2), QStringList{u"Привет"_s});
    typeLine(a.form().ui.Memo1, u"hello"_s);
    QTRY_COMPARE(lines(b.form().ui.Memo2), QStringList{u"hello"_s});

    QTemporaryDir dir;
    const QByteArray there(70 * 1024 + 3, 'x'), back = "back again"_ba;
    send(b, dir.filePath(u"there.bin"_s), there);
    QTRY_VERIFY(a.files().ui.BSave->isEnabled());
    QCOMPARE(readAll(a.files().transfer.receivedFilePath()), there);
    QCOMPARE(a.files().transfer.proposedSaveName(), u"there.bin"_s);
    if (!portsTaken) {
        send(a, dir.filePath(u"back.txt"_s), back);
        QTRY_VERIFY(b.files().ui.BSave->isEnabled());
        QCOMPARE(readAll(b.files().transfer.receivedFilePath()), back);
        QCOMPARE(b.files().transfer.proposedSaveName(), u"back.txt"_s);
    }

    QVERIFY2(a.dialogs.errors().isEmpty(), qPrintable(a.dialogs.errors().join(u'|')));
    QCOMPARE(b.dialogs.errors().size(), portsTaken ? 2 : 0);
}

// An unbound copy that dials an IPv4 peer holds it in the plain form, while its file listener on
// every address takes the peer's file in the IPv4-mapped form: one peer all the same.
void TestIpv6Links::unboundDiallerTakesFileInMappedForm() {
    TestCopy a{QHostAddress()};
    // Not waiting, a leaves the chat port free for b; its file port on every address stays.
    a.form().ui.FileListenItem->setChecked(false);
    TestCopy b{QHostAddress(u"10.0.0.2"_s)};
    QCOMPARE(b.dialogs.errors().size(), 1); // b's file port is a's: b sends, but receives none

    a.dialogs.queueInput(u"10.0.0.2"_s);
    a.form().ui.SpeedButton1->click();
    QVERIFY2(QTest::qWaitFor([&] { return TwoCopies::linksStand(b, a); }, 5000),
             qPrintable(a.status()));
    QCOMPARE(a.links().chatPeerAddress(), QHostAddress(u"10.0.0.2"_s));
    QCOMPARE(a.status(), u"Соединено с 10.0.0.2"_s);
    QCOMPARE(b.status(), u"Соединено с 10.0.0.1"_s);

    QTemporaryDir dir;
    const QByteArray bytes(20 * 1024 + 5, 'm');
    send(b, dir.filePath(u"mapped.bin"_s), bytes);
    QTRY_VERIFY(a.files().ui.BSave->isEnabled());
    QCOMPARE(readAll(a.files().transfer.receivedFilePath()), bytes);
    QCOMPARE(a.files().transfer.proposedSaveName(), u"mapped.bin"_s);
    QVERIFY2(a.dialogs.errors().isEmpty(), qPrintable(a.dialogs.errors().join(u'|')));
}

int main(int argc, char** argv) {
    // Before anything opens a socket: every socket of the process belongs to the new network.
    const QString whyNot = enterOwnNetwork();
    QApplication app(argc, argv);
    TestIpv6Links test(whyNot);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ipv6links.moc"
