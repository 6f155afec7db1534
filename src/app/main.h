// The main window: the command bar, both editors, the status bar, and every link and timer.
#pragma once

#include "app/windowtracker.h"
#include "core/environment.h"
#include "core/guard.h"
#include "core/keystate.h"
#include "core/threadedtimer.h"
#include "games/sticksgame.h"
#include "games/tennisgame.h"
#include "net/chatlinks.h"
#include "pranks/pranks.h"
#include "ui_main.h"

#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class ArrivalNotices;
class CapabilityChannel;
class GuideWindow;
class ControlRouter;
class PhraseList;
class TextChat;
class EditMenus;

class TChatForm : public QWidget {
    Q_OBJECT
public:
    TChatForm(Environment& env, Guard& guard, QWidget* parent = nullptr);
    ~TChatForm() override;

    // The controls, as main.ui lays them out.
    Ui::TChatForm ui;

    // With Panel1 as the sender only the sticks reset runs; otherwise the first-time
    // set-up runs first.
    void FormCreate(QObject* sender);
    void SpeedButton4Click();
    // The guide in the program's own window, where the desktop opens no Readme.rtf; made at
    // the first need.
    GuideWindow* guide = nullptr;
    // Runs with the file window that app hands over.
    std::function<void()> SpeedButton3Click;
    std::function<void()> deleteReceivedFile;

    int grpIndex() const;

    // b1 .. b21 in order, and the two faces of a stick.
    std::array<SpeedButton*, sticks::StickCount> StickButtons{};
    QPixmap stickPicture;
    QPixmap takenPicture;

    ChatLinks links;

    // The text chat, the phrase list and the editors' menus; `windows` knows which of the
    // copy's windows a received text brings forward.
    WindowTracker windows;
    std::unique_ptr<PhraseList> phrases;
    std::unique_ptr<TextChat> chat;
    std::unique_ptr<EditMenus> menus;
    // Texts and files that arrive while the user works elsewhere, told to the desktop.
    std::unique_ptr<ArrivalNotices> notices;
    // The peer as a notice names it: the name this copy dialled, else its address.
    QString peerLabel() const;

    // The 21-sticks game on Panel1; its moves travel on the control link.
    SticksGame* sticks = nullptr;
    // The arrow keys as this window receives them, and the tennis game on TPan they steer.
    KeyState keys;
    TennisGame* tennis = nullptr;
    // The picture panel JPan and the pranks the control link brings.
    Pranks* pranks = nullptr;

    // The capability channel with a peer that is a copy of this program too.
    CapabilityChannel* channel = nullptr;

    // Control link reads: each read is one message, handed whole to the dispatch.
    void RCSockRead();
    void RSSockClientRead(net::Connection* connection);

    // Hands a text meant for the file window (a progress report, "aborted") to its
    // GetFileRCV, through onFileReport that app sets; unset, the text is dropped.
    void fileReportArrived(const QString& text);
    std::function<void(const QString&)> onFileReport;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    static QFont formFont();
    void finishForm();
    void buildChat();
    void buildTennis();
    void buildChannel();
    void wire();
    void FormShow();
    void FormClose();
    void firstTimeSetUp();
    void controlMessage(const QString& text);

    Environment& env_;
    Guard& guard_;
    std::unique_ptr<ControlRouter> controlRouter_;
    bool shownOnce_ = false;
    int nestedControlMessages_ = 0; // control messages being handled, one inside another
};
