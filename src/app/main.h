// The main window: the command bar, both editors, the status bar, and every link and timer.
#pragma once

#include "core/environment.h"
#include "core/gauge.h"
#include "core/guard.h"
#include "core/speedbutton.h"
#include "core/threadedtimer.h"
#include "net/chatlinks.h"

#include <QPixmap>
#include <QWidget>
#include <array>

class QCheckBox;
class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QRadioButton;
class QSplitter;
class GroupFrame;
class NumberField;
class StatusBar;

class TChatForm : public QWidget {
    Q_OBJECT
public:
    TChatForm(Environment& env, Guard& guard, QWidget* parent = nullptr);
    ~TChatForm() override;

    Environment& env() const { return env_; }
    Guard& guard() const { return guard_; }

    // With Panel1 as the sender only the sticks reset runs; otherwise the first-time
    // set-up runs first.
    void FormCreate(QObject* sender);
    void SpeedButton4Click();
    // Runs with the file window that app hands over.
    std::function<void()> SpeedButton3Click;
    std::function<void()> deleteReceivedFile;

    int grpIndex() const;

    // Command bar.
    QFrame* Bevel1;
    QWidget* Panel1;
    QCheckBox* FileListenItem;
    SpeedButton* SpeedButton1;
    SpeedButton* SpeedButton2;
    SpeedButton* SpeedButton4;
    SpeedButton* SpeedButton3;
    SpeedButton* prt;
    QRadioButton* HLight;
    GroupFrame* grp;
    QRadioButton* grpEach;
    QRadioButton* grpCommand;
    SpeedButton* Startbtn;
    std::array<SpeedButton*, 21> StickButtons{};
    QLabel* Label3;
    SpeedButton* OKBtn;
    SpeedButton* ST;
    QPixmap stickPicture;
    QPixmap takenPicture;

    // Tennis court.
    QWidget* TPan;
    QFrame* Rct;
    QWidget* Brd1;
    QWidget* Brd2;
    QWidget* Ball;
    QLabel* Label2;
    QLabel* SC;
    QLabel* Label4;
    QLabel* CC;
    SpeedButton* SToT;

    // Prank panel.
    QWidget* JPan;
    std::array<QToolButton*, 9> jButtons{};
    QLabel* JLabel1;
    NumberField* s;
    QLabel* prv;

    // Editors, the phrase list and the status bar.
    QSplitter* Splitter1;
    QPlainTextEdit* Memo1;
    QPlainTextEdit* Memo2;
    QListWidget* lst;
    StatusBar* StatusBar1;
    QLabel* statusText;
    Gauge* pr1;
    Gauge* pr2;

    ChatLinks links;

    ThreadedTimer Timer1;
    ThreadedTimer Shivering;
    int ShakeStep = 1;
    int BallDX = 1;
    int BallDY = 1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildCommandBar();
    void buildTennisCourt();
    void buildPrankPanel();
    void buildEditors();
    void wire();
    void FormShow();
    void FormClose();
    void firstTimeSetUp();
    void sticksReset();
    void loadPhrases();

    Environment& env_;
    Guard& guard_;
    bool shownOnce_ = false;
};
