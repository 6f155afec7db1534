// The popup menus of the two editors, m1 for Memo1 and m2 for Memo2, with their pictures.
#pragma once

#include "core/guard.h"

#include <QIcon>
#include <QObject>
#include <array>

class QAction;
class QMenu;
class QPlainTextEdit;
class PhraseList;
class TextChat;

class EditMenus : public QObject {
    Q_OBJECT
public:
    struct View {
        QPlainTextEdit* Memo1;
        QPlainTextEdit* Memo2;
    };
    // Builds both menus and hangs them on their editors.
    EditMenus(const View& view, PhraseList& phrases, TextChat& chat, Guard& guard,
              QObject* parent = nullptr);
    ~EditMenus() override;

    // Menu picture i of 0..9: the desktop theme's where it has it, our own otherwise.
    static QIcon image(int i);
    // All ten, looked up now.
    static std::array<QIcon, 10> images();
    // All ten, each looked up when it is first drawn or asked about.
    static std::array<QIcon, 10> deferredImages();

    // The menus' pictures, deferred.
    std::array<QIcon, 10> img;

    QMenu* m1;
    QAction *N1, *N11, *N12, *N13, *N14, *N8, *N2, *N10, *N3, *N4, *N5, *N6, *N9, *N7;
    QMenu* m2;
    QAction *MenuItem2, *MenuItem3, *MenuItem4, *MenuItem5, *MenuItem6, *MenuItem8, *MenuItem11,
        *MenuItem12;

    // The commands of m1.
    void N1Click();
    void N11Click();
    void N12Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void N5Click();
    void N6Click();
    void N7Click();
    // The commands of m2.
    void MenuItem2Click();
    void MenuItem3Click();
    void MenuItem5Click();
    void MenuItem8Click();
    void MenuItem12Click();

private:
    QAction* item(QMenu* menu, const QString& caption, int image, void (EditMenus::*handler)());
    void attach(QPlainTextEdit* editor, QMenu* menu);

    View view_;
    PhraseList& phrases_;
    TextChat& chat_;
    Guard& guard_;
};
