// Two copies that both encrypt: the pairing, the links under TLS, and what a computer in the
// middle sees or cannot do.
#include "app/chattray.h"
#include "app/linktrust.h"
#include "control/capabilitychannel.h"
#include "core/speedbutton.h"
#include "core/text.h"
#include "relay.h"
#include "trust/trustedpeers.h"
#include "twocopies.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

struct EncryptingCopy : TestCopy {
    explicit EncryptingCopy(int host) : TestCopy(host, false) {
        encryption = true;
        start();
    }
    LinkTrust& trust() const { return *copy->trust; }
    QStringList pairingCodes() const {
        QStringList codes;
        for (const ScriptedDialogs::Shown& s : dialogs.shown(ScriptedDialogs::Kind::Box))
            if (s.caption == u"Сверка ключей"_s)
                codes += s.text.section(u"Код сверки: "_s, 1).section(u'\n', 0, 0);
        return codes;
    }
    QList<TrustedPeer> trusted() const { return TrustedPeers::load(data.path()).peers(); }
};

bool allEncrypted(const TestCopy& listener, const TestCopy& dialler) {
    const ChatLinks& l = listener.links();
    const ChatLinks& d = dialler.links();
    return TwoCopies::linksStand(listener, dialler) &&
           l.ServerSocket.connection(0)->isEncrypted() && l.TSSock.connection(0)->isEncrypted() &&
           l.RSSock.connection(0)->isEncrypted() && d.ClientSocket.connection()->isEncrypted() &&
           d.TCSock.connection()->isEncrypted() && d.RCSock.connection()->isEncrypted() &&
           l.ChannelServer.connection(0)->isEncrypted() &&
           d.ChannelClient.connection()->isEncrypted();
}

bool dialVia(TestCopy& from, const QHostAddress& to) {
    from.dialogs.queueInput(to.toString());
    from.form().ui.SpeedButton1->click();
    return QTest::qWaitFor([&] { return from.links().ClientSocket.isActive(); }, 5000);
}

QStringList boxTexts(const TestCopy& c, const QString& caption) {
    QStringList texts;
    for (const ScriptedDialogs::Shown& s : c.dialogs.shown(ScriptedDialogs::Kind::Box))
        if (s.caption == caption)
            texts += s.text;
    return texts;
}

// Writes a file whose every line says TOPSECRET; its content, or nothing if it cannot.
QByteArray secretFile(const QString& path) {
    QByteArray content;
    for (int i = 0; i < 4000; ++i)
        content += "TOPSECRET line " + QByteArray::number(i) + '\n';
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return {};
    return content;
}

bool chatOver(const TestCopy& listener, const TestCopy& dialler) {
    return listener.links().ServerSocket.connectionCount() == 0 &&
           !dialler.links().ClientSocket.isActive();
}

// b dials a through a relay on the third address, they pair, and b hangs up again: from
// then on each knows the other's key under the relay's address.
struct PairedThroughRelay {
    EncryptingCopy a{1}, b{2};
    Relay relay{3, testAddress(1)};

    bool pair() {
        if (!relay.listening() || !dialVia(b, relay.address()))
            return false;
        return QTest::qWaitFor([&] { return allEncrypted(a, b); }, 10000);
    }
    bool hangUp() {
        b.links().Disconnect1Click();
        return QTest::qWaitFor([&] { return chatOver(a, b); }, 5000);
    }
};

} // namespace

class TestEncryptedLinks : public QObject {
    Q_OBJECT
private slots:
    void firstMeetingPairsThenEveryLinkIsEncrypted();
    void relaySeesNoChatText();
    void relayWithItsOwnKeyIsRefusedByBoth();
    void relayBlockingTheChannelIsADowngrade_data();
    void relayBlockingTheChannelIsADowngrade();
    void garbageOnAnEncryptedLinkEndsTheChat();
    void fileGoesEncryptedThroughTheRelay();
    void lineTypedBeforeTheLinksAreEncrypted_data();
    void lineTypedBeforeTheLinksAreEncrypted();
    void sticksStartBeforeTheLinksAreEncryptedFails();
    void fileSentBeforeTheLinksAreEncrypted_data();
    void fileSentBeforeTheLinksAreEncrypted();
    void requireEncryptionRefusesAClassicPeer();
    void damagedKeyMakesAClassicCopy_data();
    void damagedKeyMakesAClassicCopy();
};

void TestEncryptedLinks::firstMeetingPairsThenEveryLinkIsEncrypted() {
    EncryptingCopy a(1), b(2);
    QVERIFY(TwoCopies::dial(b, a));
    QTRY_VERIFY_WITH_TIMEOUT(allEncrypted(a, b), 10000);
    QTRY_COMPARE(a.status(), u"Соединено с %1 (шифровано)"_s.arg(b.address.toString()));
    QTRY_COMPARE(b.status(), u"Соединено с %1 (шифровано)"_s.arg(a.address.toString()));
    // The hint and the tray say the same.
    QVERIFY(a.form().ui.StatusBar1->toolTip().endsWith(u"(шифровано)."_s));
    QTRY_COMPARE(b.copy->tray->state.toolTip(),
                 u"Tolchat: соединено с %1 (шифровано)"_s.arg(a.address.toString()));
    // Both windows showed the same six digits.
    QCOMPARE(a.pairingCodes().size(), 1);
    QCOMPARE(a.pairingCodes(), b.pairingCodes());
    QCOMPARE(a.pairingCodes().first().size(), 6);
    QCOMPARE(a.trusted().size(), 1);
    QCOMPARE(a.trusted().first().fingerprint, b.trust().identity().fingerprint());
    QCOMPARE(b.trusted().first().fingerprint, a.trust().identity().fingerprint());
    b.links().sendChat(u"привет"_s);
    QTRY_VERIFY(a.form().ui.Memo2->toPlainText().contains(u"привет"_s));
    a.links().sendChat(u"ответ"_s);
    QTRY_VERIFY(b.form().ui.Memo2->toPlainText().contains(u"ответ"_s));
    QVERIFY(a.dialogs.errors().isEmpty());
    QVERIFY(b.dialogs.errors().isEmpty());
}

void TestEncryptedLinks::relaySeesNoChatText() {
    PairedThroughRelay t;
    QVERIFY(t.pair());
    QTRY_VERIFY(t.b.status().endsWith(u"(шифровано)"_s));
    QTRY_VERIFY(t.a.status().endsWith(u"(шифровано)"_s));
    const QString there = u"секретное слово туда"_s;
    const QString back = u"секретное слово обратно"_s;
    t.b.links().sendChat(there);
    QTRY_VERIFY(t.a.form().ui.Memo2->toPlainText().contains(there));
    t.a.links().sendChat(back);
    QTRY_VERIFY(t.b.form().ui.Memo2->toPlainText().contains(back));
    t.b.links().sendControl(u"секретная команда"_s);
    QTRY_VERIFY(t.relay.seen().size() > 0);
    // The relay passed the hellos in plain, and every byte after them; none of the texts.
    QVERIFY(t.relay.seen().contains("TOLCHAT "));
    QVERIFY(!t.relay.seen().contains(text::encode(there)));
    QVERIFY(!t.relay.seen().contains(text::encode(back)));
    QVERIFY(!t.relay.seen().contains(text::encode(u"секретн"_s)));
    // Both paired the relay's address: that is where they met each other.
    QCOMPARE(t.a.trusted().first().address, t.relay.address().toString());
    QCOMPARE(t.b.trusted().first().address, t.relay.address().toString());
}

void TestEncryptedLinks::relayWithItsOwnKeyIsRefusedByBoth() {
    PairedThroughRelay t;
    QVERIFY(t.pair());
    QVERIFY(t.hangUp());
    const QList<TrustedPeer> pairedA = t.a.trusted(), pairedB = t.b.trusted();
    t.a.dialogs.clear();
    t.b.dialogs.clear();
    t.relay.setMode(Relay::Mode::OwnKey);
    QVERIFY(dialVia(t.b, t.relay.address()));
    const QString changed = u"предъявил не тот ключ, которому вы доверяете"_s;
    QTRY_VERIFY(!t.a.dialogs.errors().filter(changed).isEmpty());
    QTRY_VERIFY(!t.b.dialogs.errors().filter(changed).isEmpty());
    QTRY_VERIFY(chatOver(t.a, t.b));
    QVERIFY(t.relay.interposed() > 0);
    // Refused before any code was shown, and nothing of the relay was kept.
    QVERIFY(boxTexts(t.a, u"Сверка ключей"_s).isEmpty());
    QVERIFY(boxTexts(t.b, u"Сверка ключей"_s).isEmpty());
    QCOMPARE(t.a.trusted(), pairedA);
    QCOMPARE(t.b.trusted(), pairedB);
    QCOMPARE(t.a.trust().state(), LinkTrust::State::Idle);
}

void TestEncryptedLinks::relayBlockingTheChannelIsADowngrade_data() {
    QTest::addColumn<bool>("agree");
    QTest::newRow("users go on without encryption") << true;
    QTest::newRow("the dialling user refuses") << false;
}

void TestEncryptedLinks::relayBlockingTheChannelIsADowngrade() {
    QFETCH(bool, agree);
    PairedThroughRelay t;
    t.a.trust().classicAfterMs = 500;
    QVERIFY(t.pair());
    QVERIFY(t.hangUp());
    t.relay.setMode(Relay::Mode::BlockChannel);
    t.b.dialogs.queueInput(t.relay.address().toString());
    if (!agree) // the answer to the warning, after the connect dialog's
        t.b.dialogs.queue({true, {}, Dialogs::Answer::No, {}});
    t.b.form().ui.SpeedButton1->click();
    const QString caption = u"Соединение без шифрования"_s;
    QTRY_COMPARE(boxTexts(t.b, caption).size(), 1);
    QVERIFY(boxTexts(t.b, caption).first().contains(t.relay.address().toString()));
    if (agree) {
        QTRY_COMPARE(boxTexts(t.a, caption).size(), 1);
        QTRY_COMPARE(t.a.status(),
                     u"Соединено с %1 (без шифрования)"_s.arg(t.relay.address().toString()));
        QCOMPARE(t.b.status(),
                 u"Соединено с %1 (без шифрования)"_s.arg(t.relay.address().toString()));
        QVERIFY(TwoCopies::linksStand(t.a, t.b));
        QVERIFY(!t.b.links().ClientSocket.connection()->isEncrypted());
    } else {
        QTRY_VERIFY(chatOver(t.a, t.b));
    }
}

void TestEncryptedLinks::garbageOnAnEncryptedLinkEndsTheChat() {
    PairedThroughRelay t;
    QVERIFY(t.pair());
    t.a.dialogs.clear();
    // Bytes that are no TLS record, slipped into the chat link toward the listener.
    t.relay.inject(ChatLinks::DefaultBasePort, QByteArray(64, 'x'));
    QTRY_VERIFY(!t.a.dialogs.errors().filter(u"Шифрованное соединение прервано"_s).isEmpty());
    QTRY_VERIFY(chatOver(t.a, t.b));
    QVERIFY(!t.a.form().ui.Memo2->toPlainText().contains(u'x'));
}

void TestEncryptedLinks::fileGoesEncryptedThroughTheRelay() {
    PairedThroughRelay t;
    QVERIFY(t.pair());
    QTRY_VERIFY(t.b.status().endsWith(u"(шифровано)"_s));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"тайный план.txt"_s);
    const QByteArray content = secretFile(path);
    QVERIFY(!content.isEmpty());
    t.b.dialogs.queue({true, path, {}, {}});
    t.b.files().ui.Search->click();
    t.b.files().ui.BSend->click();
    QTRY_VERIFY_WITH_TIMEOUT(t.a.files().ui.BSave->isEnabled(), 10000);
    QFile got(t.a.files().transfer.receivedFilePath());
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), content);
    QVERIFY(!t.relay.seen().contains("TOPSECRET"));
    QVERIFY(!t.relay.seen().contains(text::encode(u"тайный план"_s)));
    QVERIFY(t.a.dialogs.errors().isEmpty());
    QVERIFY(t.b.dialogs.errors().isEmpty());
}

void TestEncryptedLinks::lineTypedBeforeTheLinksAreEncrypted_data() {
    QTest::addColumn<Relay::Mode>("mode");
    QTest::addColumn<bool>("goOnPlain");
    QTest::newRow("the links go under TLS") << Relay::Mode::Pass << true;
    QTest::newRow("channel blocked, the user goes on plain") << Relay::Mode::BlockChannel << true;
    QTest::newRow("channel blocked, the user refuses") << Relay::Mode::BlockChannel << false;
}

// b calls a peer it paired with and types at once, while every link is still plain.
void TestEncryptedLinks::lineTypedBeforeTheLinksAreEncrypted() {
    QFETCH(Relay::Mode, mode);
    QFETCH(bool, goOnPlain);
    PairedThroughRelay t;
    QVERIFY(t.pair());
    QVERIFY(t.hangUp());
    t.b.dialogs.clear();
    t.relay.setMode(mode);
    const QString line = u"набрано сразу после звонка"_s;
    const QByteArray bytes = text::encode(line);
    bool passedBeforeTheAnswer = true;
    t.b.dialogs.queueInput(t.relay.address().toString());
    // With the channel blocked the line is typed while the downgrade warning stands (the
    // chat may be over soon after the answer), and while it stands the line goes nowhere.
    if (mode == Relay::Mode::BlockChannel)
        t.b.dialogs.queue({true, {}, goOnPlain ? Dialogs::Answer::Yes : Dialogs::Answer::No, [&] {
                               t.b.links().sendChat(line);
                               // Bounded: it shows that nothing arrives meanwhile.
                               passedBeforeTheAnswer = QTest::qWaitFor(
                                   [&] {
                                       return t.relay.seen().contains(bytes) ||
                                              t.a.form().ui.Memo2->toPlainText().contains(line);
                                   },
                                   500);
                           }});
    t.b.form().ui.SpeedButton1->click();
    if (mode == Relay::Mode::Pass) {
        QTRY_VERIFY(t.b.links().ClientSocket.isActive());
        t.b.links().sendChat(line);
    }
    if (goOnPlain) {
        QTRY_VERIFY_WITH_TIMEOUT(t.a.form().ui.Memo2->toPlainText().contains(line), 10000);
        QVERIFY(t.b.dialogs.errors().isEmpty());
    } else {
        QTRY_VERIFY(chatOver(t.a, t.b));
        // The user is told which line did not go.
        QTRY_VERIFY(!t.b.dialogs.errors().filter(line).isEmpty());
        QVERIFY(!t.a.form().ui.Memo2->toPlainText().contains(line));
    }
    if (mode == Relay::Mode::Pass)
        QVERIFY(allEncrypted(t.a, t.b));
    else
        QVERIFY(!passedBeforeTheAnswer);
    // Plain only where the user let it go plain.
    QCOMPARE(t.relay.seen().contains(bytes), mode == Relay::Mode::BlockChannel && goOnPlain);
}

// A move cannot wait for the links as a line does: the game that made it must not go on as
// if the peer had it. The click fails at once and the board stays as it was.
void TestEncryptedLinks::sticksStartBeforeTheLinksAreEncryptedFails() {
    PairedThroughRelay t;
    QVERIFY(t.pair());
    QVERIFY(t.hangUp());
    t.b.dialogs.clear();
    t.relay.setMode(Relay::Mode::BlockChannel);
    SpeedButton* start = t.b.form().ui.Startbtn;
    bool startedEarly = true;
    t.b.dialogs.queueInput(t.relay.address().toString());
    // While the downgrade warning stands, the control link is up and plain.
    t.b.dialogs.queue({true, {}, Dialogs::Answer::Yes, [&] {
                           if (!QTest::qWaitFor([&] { return t.b.links().RCSock.connection(); }))
                               return;
                           QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
                           startedEarly = !start->isEnabled() || t.b.form().ui.OKBtn->isEnabled();
                       }});
    t.b.form().ui.SpeedButton1->click();
    QTRY_COMPARE(boxTexts(t.b, u"Соединение без шифрования"_s).size(), 1);
    QVERIFY(!startedEarly);
    QCOMPARE(t.b.dialogs.errors().filter(u"ещё не зашифровано"_s).size(), 1);
    QVERIFY(!t.relay.seen().contains("@IsStarted"));
    // The user agreed to go on plain: the same click goes now.
    QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
    QVERIFY(t.b.form().ui.OKBtn->isEnabled());
    QTRY_VERIFY(!t.a.form().ui.Startbtn->isEnabled());
    QCOMPARE(t.b.dialogs.errors().size(), 1);
}

void TestEncryptedLinks::fileSentBeforeTheLinksAreEncrypted_data() {
    QTest::addColumn<Relay::Mode>("mode");
    QTest::newRow("the links go under TLS") << Relay::Mode::Pass;
    QTest::newRow("channel blocked, the user refuses") << Relay::Mode::BlockChannel;
}

// The file waits for the links as the lines do; a chat that ends first fails it, and says so.
void TestEncryptedLinks::fileSentBeforeTheLinksAreEncrypted() {
    QFETCH(Relay::Mode, mode);
    PairedThroughRelay t;
    QVERIFY(t.pair());
    QVERIFY(t.hangUp());
    t.b.dialogs.clear();
    t.relay.setMode(mode);
    QVERIFY(dialVia(t.b, t.relay.address()));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"тайный план.txt"_s);
    const QByteArray content = secretFile(path);
    QVERIFY(!content.isEmpty());
    t.b.dialogs.queue({true, path, {}, {}});
    t.b.files().ui.Search->click();
    if (mode == Relay::Mode::BlockChannel) // the answer to the downgrade warning
        t.b.dialogs.queue({true, {}, Dialogs::Answer::No, {}});
    t.b.files().ui.BSend->click();
    if (mode == Relay::Mode::Pass) {
        QTRY_VERIFY_WITH_TIMEOUT(t.a.files().ui.BSave->isEnabled(), 10000);
        QFile got(t.a.files().transfer.receivedFilePath());
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), content);
        QVERIFY(allEncrypted(t.a, t.b));
    } else {
        QTRY_VERIFY(chatOver(t.a, t.b));
        QTRY_COMPARE(boxTexts(t.b, u"Tolvex's Chat"_s), QStringList{u"Передача файла прервана!"_s});
        QVERIFY(!t.a.files().ui.BSave->isEnabled());
    }
    QVERIFY(!t.relay.seen().contains("TOPSECRET"));
}

void TestEncryptedLinks::requireEncryptionRefusesAClassicPeer() {
    TestCopy a(1, false);
    a.encryption = true;
    a.requireEncryption = true;
    a.start();
    a.copy->trust->classicAfterMs = 300;
    QTcpSocket classic;
    QVERIFY(dialAsPeer(a, classic));
    QTRY_VERIFY(!a.dialogs.errors().filter(u"принимает только шифрованные"_s).isEmpty());
    QTRY_COMPARE(a.links().ServerSocket.connectionCount(), 0);
    QTRY_COMPARE(classic.state(), QAbstractSocket::UnconnectedState);
}

void TestEncryptedLinks::damagedKeyMakesAClassicCopy_data() {
    QTest::addColumn<bool>("requireEncryption");
    QTest::newRow("the chats go plain after one box") << false;
    QTest::newRow("every chat is refused") << true;
}

// The key is read as the first chat starts: a damaged one leaves the file as it is, and the
// copy speaks to its peer as a classic copy would.
void TestEncryptedLinks::damagedKeyMakesAClassicCopy() {
    QFETCH(bool, requireEncryption);
    EncryptingCopy a{1}, b{2};
    const QString keyFile = b.data.filePath(Identity::FileName.toString());
    const QByteArray damaged = "-----BEGIN PRIVATE KEY-----\nnot a key\n";
    {
        QFile f(keyFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        f.write(damaged);
    }
    b.trust().requireEncryption = requireEncryption;
    for (int chat = 1; chat <= 2; ++chat) {
        QVERIFY(dialVia(b, testAddress(1)));
        if (requireEncryption) {
            QTRY_COMPARE(b.dialogs.errors().filter(u"принимает только шифрованные"_s).size(), chat);
            QTRY_VERIFY(chatOver(a, b));
            continue;
        }
        QTRY_COMPARE(a.status(),
                     u"Соединено с %1 (без шифрования)"_s.arg(testAddress(2).toString()));
        QCOMPARE(b.status(), u"Соединено с %1 (без шифрования)"_s.arg(testAddress(1).toString()));
        QVERIFY(TwoCopies::linksStand(a, b));
        QVERIFY(!b.links().ClientSocket.connection()->isEncrypted());
        QTRY_COMPARE(b.dialogs.errors().size(), 1); // the second chat says nothing again
        QVERIFY(b.dialogs.errors().first().contains(keyFile));
        QVERIFY(a.dialogs.errors().isEmpty());
        b.links().Disconnect1Click();
        QTRY_VERIFY(chatOver(a, b));
    }
    QFile kept(keyFile);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), damaged);
}

QTEST_MAIN(TestEncryptedLinks)
#include "tst_encryptedlinks.moc"
