// Tells the desktop about texts and files from the peer that arrive while the user works in
// another program, where bringing the window forward may not be allowed.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class Desktop;

class ArrivalNotices {
public:
    // `userIsHere` says whether one of the copy's windows is active; `peer` names the peer
    // as the notice's title.
    ArrivalNotices(Desktop& desktop, std::function<bool()> userIsHere,
                   std::function<QString()> peer);

    void textArrived(const QString& text);
    // `name` as the peer sent it.
    void fileArrived(const QString& name);

    // What the buttons of the notices do, where the desktop gives them buttons: "Открыть" on
    // a text, "Сохранить..." on a file. Unset, the notice has no button.
    std::function<void()> openChat;
    std::function<void()> saveFile;

    // The start of `text` on one line, cut after a whole word and marked with "…" when
    // longer than MaxBody characters; line breaks and control characters become spaces.
    static QString firstWords(const QString& text);
    static constexpr int MaxBody = 80;

private:
    // `action` names the member that the notice's button runs when it is clicked: the one
    // set then, and none once these notices are gone, since the notice may outlive them.
    void tell(const QString& body, const QString& actionLabel,
              std::function<void()> ArrivalNotices::*action);

    Desktop& desktop_;
    std::function<bool()> userIsHere_;
    std::function<QString()> peer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
