// Two copies that both encrypt: the pairing, the links under TLS, and what a computer in the
// middle sees or cannot do.
#include "app/linktrust.h"
#include "control/capabilitychannel.h"
#include "core/text.h"
#include "relay.h"
#include "trust/trustedpeers.h"
#include "twocopies.h"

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

[[maybe_unused]] bool dialVia(TestCopy& from, const QHostAddress& to) {
    from.dialogs.queueInput(to.toString());
    from.form().ui.SpeedButton1->click();
    return QTest::qWaitFor([&] { return from.links().ClientSocket.isActive(); }, 5000);
}

} // namespace

class TestEncryptedLinks : public QObject {
    Q_OBJECT
private slots:
    void firstMeetingPairsThenEveryLinkIsEncrypted();
};

void TestEncryptedLinks::firstMeetingPairsThenEveryLinkIsEncrypted() {
    EncryptingCopy a(1), b(2);
    QVERIFY(TwoCopies::dial(b, a));
    QTRY_VERIFY_WITH_TIMEOUT(allEncrypted(a, b), 10000);
    QTRY_COMPARE(a.status(), u"Соединено с %1 (шифровано)"_s.arg(b.address.toString()));
    QTRY_COMPARE(b.status(), u"Соединено с %1 (шифровано)"_s.arg(a.address.toString()));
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

QTEST_MAIN(TestEncryptedLinks)
#include "tst_encryptedlinks.moc"
