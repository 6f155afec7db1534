// The phrase list: the hidden list box of ready phrases, Words.txt, and calling the list up.
#pragma once

#include "app/phraserules.h"
#include "core/environment.h"
#include "core/guard.h"
#include "core/text.h"

#include <QObject>
#include <QStringList>
#include <functional>

class QListWidget;
class QMenu;
class QPlainTextEdit;
class QWidget;

class PhraseList : public QObject {
    Q_OBJECT
public:
    struct View {
        QListWidget* lst;      // the list itself, a child of the main window's client area
        QPlainTextEdit* Memo1; // where a chosen phrase goes
        QWidget* Panel1;       // the command bar the list never covers
        QWidget* JPan;         // the prank panel that "JOKER" opens
    };

    // Fills the list with the built-in phrases and hides it. The list sorts by the user's
    // language, at its first use: the collator costs the start, and the built-ins are written
    // in the order most languages give them.
    PhraseList(const View& view, const Environment& env, Guard& guard, QObject* parent = nullptr);

    // The rows as they stand.
    QStringList entries() const;
    // Whether the list holds `phrase`, letter case ignored.
    bool contains(const QString& phrase);

    // Replaces the entries by the lines of Words.txt in the data folder, when the file is
    // there; throws Error when it is there but cannot be read, and then keeps the list.
    // Without one there, a Words.txt in the folder the copy was started in is read instead
    // and saved to the data folder, which holds it from then on. Of a file beyond
    // text::LineLimit only the lines within it are listed; onNotice says so, and the file is
    // never written over from then on, as that would lose the lines left unread.
    void loadWords();
    // Puts loadWords off until the list is first used or finishLoading runs, whichever comes
    // first: a phrase added, looked for or called up before then finds Words.txt's own.
    void loadWordsLater();
    // What loadWordsLater put off, now; nothing when nothing waits. Throws as loadWords.
    void finishLoading();
    // Adds `phrase` unless it is empty or already listed (letter case ignored), then saves
    // the list. Throws Error when Words.txt cannot be written; the entry stays listed.
    void add(const QString& phrase);
    // Takes the selected phrase out of the list ("Удалить" in the list's menu, the Delete
    // key) and saves the list. Throws Error when Words.txt cannot be written.
    void deleteSelected();
    // Adds an editor's selection (the "Добавить в список" commands of both editors).
    void addSelection(const QPlainTextEdit* editor);

    // Calls the list up at the mouse pointer and gives it the focus.
    void N1Click();
    // Puts the selected phrase into Memo1, or opens the prank panel for "JOKER"; Enter in
    // the list does the same.
    void lstDblClick();
    // The list lost the focus, or Esc was pressed in it: hide it and go back to typing.
    void lstExit();

    QString wordsPath() const;

    // A line for the status bar about the phrase file.
    std::function<void(const QString&)> onNotice;
    // Makes the new file that replaces Words.txt; none means the system's open.
    text::NewFileOpener openNewFile;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts the rows in the user's order and runs a load put off, before any use of the list.
    void settle();
    void load(const QString& path);
    void insertSorted(const QString& phrase);
    void save();
    void showMenu(const QPoint& at);

    View view_;
    QMenu* menu_;
    const phrases::Order order_;
    const Environment& env_;
    Guard& guard_;
    bool partial_ = false; // Words.txt was too large to read whole
    bool ordered_ = false; // the rows are in the user's order
    bool loadPending_ = false;
};
