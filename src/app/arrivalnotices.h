// Tells the desktop about texts and files from the peer that arrive while the user works in
// another program, where bringing the window forward may not be allowed.
#pragma once

#include <QString>
#include <functional>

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

    // The start of `text` on one line, cut after a whole word and marked with "…" when
    // longer than MaxBody characters; line breaks and control characters become spaces.
    static QString firstWords(const QString& text);
    static constexpr int MaxBody = 80;

private:
    void tell(const QString& body);

    Desktop& desktop_;
    std::function<bool()> userIsHere_;
    std::function<QString()> peer_;
};
