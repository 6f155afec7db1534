// The one general error box: errors raised while it stands are added to it, not stacked on it.
#include "core/errorboxtext.h"
#include "core/guard.h"
#include "support/scripteddialogs.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

class TestErrorBox : public QObject {
    Q_OBJECT
private slots:
    void textListsTheFurtherErrors_data();
    void textListsTheFurtherErrors();
    void errorsWhileTheBoxStandsJoinIt();
};

void TestErrorBox::textListsTheFurtherErrors_data() {
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("text");
    const QString more = u"\n\nПока это окно было открыто, произошли ещё ошибки:\n"_s;
    QTest::newRow("one") << QStringList{u"Ошибка"_s} << u"Ошибка."_s;
    QTest::newRow("two") << QStringList{u"Первая"_s, u"Вторая!"_s}
                         << u"Первая."_s + more + u"Вторая!"_s;
    QStringList seven{u"e0"_s};
    for (int i = 1; i < 7; ++i)
        seven << u"e%1"_s.arg(i);
    QTest::newRow("five listed, the rest counted")
        << seven << u"e0."_s + more + u"e1.\ne2.\ne3.\ne4.\ne5.\n…и ещё 1."_s;
    // An error's own line breaks and length cannot stretch the box.
    const QString longOne = QString(300, u'x');
    QTest::newRow("long and broken further errors")
        << QStringList{u"a"_s, u"b\r\nc"_s, longOne}
        << u"a."_s + more + u"b c.\n"_s + QString(199, u'x') + u"…"_s;
}

void TestErrorBox::textListsTheFurtherErrors() {
    QFETCH(QStringList, errors);
    QFETCH(QString, text);
    ErrorBoxText box(errors.first());
    for (qsizetype i = 1; i < errors.size(); ++i)
        box.add(errors.at(i));
    QCOMPARE(box.text(), text);
}

// A box keeps the loop turning; errors of handlers that run meanwhile join the box and their
// handlers go on at once. Once it is closed, the next error opens a box of its own.
void TestErrorBox::errorsWhileTheBoxStandsJoinIt() {
    ScriptedDialogs dialogs;
    Guard guard(dialogs);
    QStringList ranOn;
    dialogs.onShow = [&](const ScriptedDialogs::Shown& s) {
        if (s.kind != ScriptedDialogs::Kind::ErrorBox || s.text != u"Первая."_s)
            return;
        for (const QString& e : {u"Вторая"_s, u"Третья"_s})
            guard([&] { throw Error(e); });
        ranOn << u"after the box's handlers"_s;
    };
    guard([] { throw Error(u"Первая"_s); });
    guard([] { throw Error(u"Потом"_s); });

    const QString more = u"\n\nПока это окно было открыто, произошли ещё ошибки:\n"_s;
    QCOMPARE(dialogs.errors(), (QStringList{u"Первая."_s, u"Потом."_s}));
    QStringList updates;
    for (const auto& s : dialogs.shown(ScriptedDialogs::Kind::ErrorBoxUpdate))
        updates << s.text;
    QCOMPARE(updates, (QStringList{u"Первая."_s + more + u"Вторая."_s,
                                   u"Первая."_s + more + u"Вторая.\nТретья."_s}));
    QCOMPARE(ranOn, QStringList{u"after the box's handlers"_s});
}

QTEST_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
