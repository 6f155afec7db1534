// The popup menus of the two editors, m1 for Memo1 and m2 for Memo2, with their pictures.
#pragma once

#include "core/guard.h"

#include <QIcon>
#include <QObject>
#include <array>

class QAction;
class QListWidget;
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
        QListWidget* lst = nullptr; // the phrase list, whose menu the keys open too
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

    QMenu* m1 = nullptr;
    // In the menu's order.
    QAction* N1 = nullptr;
    QAction* N11 = nullptr;
    QAction* N12 = nullptr;
    QAction* N13 = nullptr;
    QAction* N14 = nullptr;
    QAction* N8 = nullptr;
    QAction* N2 = nullptr;
    QAction* N10 = nullptr;
    QAction* N3 = nullptr;
    QAction* N4 = nullptr;
    QAction* N5 = nullptr;
    QAction* N6 = nullptr;
    QAction* N9 = nullptr;
    QAction* N7 = nullptr;
    QMenu* m2 = nullptr;
    // In the menu's order.
    QAction* MenuItem2 = nullptr;
    QAction* MenuItem3 = nullptr;
    QAction* MenuItem4 = nullptr;
    QAction* MenuItem5 = nullptr;
    QAction* MenuItem6 = nullptr;
    QAction* MenuItem8 = nullptr;
    QAction* MenuItem11 = nullptr;
    QAction* MenuItem12 = nullptr;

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

protected:
    // Shift+F10 and the Menu key open the menu of the editor or list that has the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* item(QMenu* menu, const QString& caption, int image, void (EditMenus::*handler)());
    void attach(QPlainTextEdit* editor, QMenu* menu);

    View view_;
    PhraseList& phrases_;
    TextChat& chat_;
    Guard& guard_;
};
