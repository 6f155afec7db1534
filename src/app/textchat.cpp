#include "app/textchat.h"

#include "app/editortext.h"
#include "core/pause.h"
#include "net/clientsocket.h"
#include "net/connection.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

using namespace Qt::Literals::StringLiterals;

namespace {

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

void setBackground(QPlainTextEdit* edit, QPalette::ColorRole from) {
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Active, from));
    edit->setPalette(p);
}

} // namespace

TextChat::TextChat(const View& view, Guard& guard, std::function<void(const QString&)> send,
                   std::function<void()> bringToFront, QObject* parent)
    : QObject(parent), view_(view), guard_(guard), send_(std::move(send)),
      bringToFront_(std::move(bringToFront)) {
    view_.Memo1->installEventFilter(this);
    // Alone among its siblings, a radio button goes off again on a second click. In a group
    // of its own it stays on from the first click to the end of the run.
    auto* alone = new QButtonGroup(view_.HLight);
    alone->addButton(view_.HLight);
    // What arrived is the peer's, not an edit of ours that "Отменить" could take back.
    view_.Memo2->setUndoRedoEnabled(false);
    view_.Memo2->setMaximumBlockCount(MaxLines);
}

void TextChat::Memo1KeyDown(int key, Qt::KeyboardModifiers shift) {
    Q_UNUSED(shift); // Enter sends whatever else is held down
    if (isEnter(key) && view_.grpEach->isChecked())
        sendCaretLine();
}

void TextChat::N13Click() {
    sendCaretLine();
}

void TextChat::N14Click() {
    sendText(editortext::selection(view_.Memo1));
}

void TextChat::sendCaretLine() {
    sendText(editortext::caretLine(view_.Memo1).left(MaxLine));
}

void TextChat::sendText(const QString& text) {
    if (!text.isEmpty())
        send_(text);
}

void TextChat::ClientSocketRead(net::ClientSocket& socket) {
    showReceived(socket.receiveText(MaxRead));
}

void TextChat::ServerSocketClientRead(net::Connection* connection) {
    showReceived(connection->receiveText(MaxRead));
}

void TextChat::showReceived(const QString& text) {
    QPlainTextEdit* memo = view_.Memo2;
    memo->appendPlainText(text);
    dropOldestBeyondCharacters();
    // Shown even when the user had scrolled back to read older lines.
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    if (onReceived)
        onReceived(text);
    if (bringToFront_)
        bringToFront_();
    if (!view_.HLight->isChecked())
        return;
    setBackground(memo, QPalette::Highlight);
    // Texts that arrive meanwhile run all of this again inside the pause; the last of them
    // to finish sets the colour back, so the light stays on until 2000 ms after the last text.
    lightsOut_.setRemainingTime(HighlightMs, Qt::PreciseTimer);
    if (nestedWaits_ >= MaxNestedWaits)
        return; // the innermost wait below goes on until the new end of the light
    QPointer<QPlainTextEdit> alive(memo);
    QPointer<TextChat> self(this);
    ++nestedWaits_;
    PauseWithMessages(HighlightMs);
    while (self && !lightsOut_.hasExpired())
        PauseWithMessages(quint32(qMax<qint64>(1, lightsOut_.remainingTime())));
    if (self)
        --nestedWaits_;
    if (alive)
        setBackground(alive, QPalette::Window);
}

void TextChat::dropOldestBeyondCharacters() {
    QTextDocument* doc = view_.Memo2->document();
    const int excess = doc->characterCount() - MaxCharacters;
    if (excess <= 0)
        return;
    // Whole lines go, from the top; the last line stays whatever its length.
    QTextBlock keep = doc->firstBlock();
    while (keep.position() < excess && keep.next().isValid())
        keep = keep.next();
    QTextCursor cut(doc);
    cut.setPosition(keep.position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
}

bool TextChat::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_.Memo1 || event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    guard_([&] { Memo1KeyDown(key->key(), key->modifiers()); });
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
        // Tab moves the focus on; a tab character is still there for whoever wants one.
        if (!view_.Memo1->isReadOnly())
            view_.Memo1->insertPlainText(u"\t"_s);
        return true;
    }
    if (!isEnter(key->key()))
        return false;
    // The editor would turn Shift+Enter into a break inside the line and ignore Ctrl+Enter;
    // every Enter breaks the line here, as the caret line sent above expects.
    const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
    if (held == Qt::NoModifier || view_.Memo1->isReadOnly())
        return false;
    QTextCursor cursor = view_.Memo1->textCursor();
    cursor.insertBlock();
    view_.Memo1->setTextCursor(cursor);
    view_.Memo1->ensureCursorVisible();
    return true;
}
