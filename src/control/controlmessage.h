// What one read of the control link is, told from its text alone.
#pragma once

#include <QChar>
#include <QString>

// The control link has no framing: whatever one read yields is one message, and it is
// recognised by its whole text or by its first characters.
//
//   "@Victory"                       the peer took the last stick
//   "@S" d1 .. d21                   the peer's board after its turn (d: "0" or "1")
//   "@IsStarted"                     the peer started a game and moves first
//   "~1" [digit]                     scatter picture <digit> (a random one without it)
//   "~2" [digit]                     the picture <digit> as the mouse cursor
//   "~3" ...                         mouse shaking on or off
//   name CR LF sent CR LF total CR LF  progress of the peer's file send (sizes in KB)
//   anything else                    for the file window ("aborted", ...)
struct ControlMessage {
    enum class Kind {
        Ignored,    // an "@" or "~" text that matches no command, or an empty read
        Victory,    // "@Victory" exactly
        Board,      // "@" and "S" second
        Started,    // "@IsStarted" exactly
        Picture,    // "~1"
        Cursor,     // "~2"
        Shake,      // "~3"
        FileReport, // for the file window: a progress report, "aborted", anything else
    };
    Kind kind = Kind::Ignored;
    // Picture and Cursor: the one character that names the picture; null when the text
    // ends after the command (a NUL there counts as nothing).
    QChar pictureChar;

    bool operator==(const ControlMessage&) const = default;
};

// Three lines at the start of the text, each ended by CR LF, the second and the third
// decimal numbers. Whatever follows the third line does not matter: two reports read
// together are still a report.
bool isProgressReport(const QString& text);

// A progress report counts as one whatever its file name begins with, unless the text
// begins with a whole board ("@S" and 21 digits); every other text is told by its first
// character.
ControlMessage classifyControlMessage(const QString& text);

// A picture character read as a decimal number; Error when it is not a digit.
int pictureIndex(QChar c);
