// The text chat: sending lines and selections from Memo1, showing what the peer sent in Memo2.
#pragma once

#include "core/guard.h"

#include <QDeadlineTimer>
#include <QObject>
#include <functional>

class QPlainTextEdit;
class QRadioButton;

namespace net {
class ClientSocket;
class Connection;
} // namespace net

class TextChat : public QObject {
    Q_OBJECT
public:
    struct View {
        QPlainTextEdit* Memo1; // the outgoing editor
        QPlainTextEdit* Memo2; // the received text, read-only
        QRadioButton* HLight;  // light Memo2 up on every received text
        QRadioButton* grpEach; // item 0 of "Как отправлять текст": Enter sends the caret line
    };
    // `send` writes a text to the chat link by the sender rule; it is never given an empty
    // text. `bringToFront` brings the copy's most recently active window forward.
    TextChat(const View& view, Guard& guard, std::function<void(const QString&)> send,
             std::function<void()> bringToFront, QObject* parent = nullptr);

    // Memo1's key handler. Enter sends the caret line in mode "Каждую строчку"; the key is
    // left for Memo1, which then breaks the line.
    void Memo1KeyDown(int key, Qt::KeyboardModifiers shift);
    // "Отправить строчку" and "Отправить выделенное", in either mode.
    void N13Click();
    void N14Click();

    // The read events of the chat dialler and of a connection of the chat listener.
    void ClientSocketRead(net::ClientSocket& socket);
    void ServerSocketClientRead(net::Connection* connection);
    // What both read events do with the text that arrived.
    void showReceived(const QString& text);
    // Given each received text before the window is brought forward; may be unset.
    std::function<void(const QString&)> onReceived;

    // How long a received text keeps Memo2 lit up.
    static constexpr int HighlightMs = 2000;
    // The longest caret line that goes out; the rest of the line stays at home.
    static constexpr int MaxLine = 4096;
    // The most one read takes. The rest of a longer text comes with the next read and shows
    // as a line of its own: one endless line from a peer would take minutes to lay out.
    static constexpr int MaxRead = 8192;
    // Memo2 keeps the last this many lines, and the last lines that together hold no more
    // than this many characters: whatever a peer sends, the pane stays a few megabytes.
    static constexpr int MaxLines = 50000;
    static constexpr int MaxCharacters = 4 * 1024 * 1024;
    // How many received texts wait inside one another before a newer one only moves the
    // end of the light: a peer that never stops must not wear the stack out.
    static constexpr int MaxNestedWaits = 16;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sendCaretLine();
    void sendText(const QString& text);
    void dropOldestBeyondCharacters();

    View view_;
    Guard& guard_;
    std::function<void(const QString&)> send_;
    std::function<void()> bringToFront_;
    int nestedWaits_ = 0;
    QDeadlineTimer lightsOut_;
};
