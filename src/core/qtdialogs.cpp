#include "core/qtdialogs.h"

#include "core/connectdialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QSize FileDialogSize(860, 480);
constexpr int SidebarMargin = 24; // the scroll bar and the frame beside a place's name

// The title the user knows the program by; it is the application's name unless set apart.
QString applicationTitle() {
    return QApplication::applicationDisplayName();
}

// A dialog lives on the stack and dies with its parent, so it never goes under a window that
// may delete itself while the dialog stands (the picture overlay goes away by itself).
bool mayParent(const QWidget* w) {
    return w && !w->testAttribute(Qt::WA_DeleteOnClose);
}

// A short text makes a narrow box, and a narrow box cuts its caption short.
int execWide(QMessageBox& box) {
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(240, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box.exec();
}

// Qt's own dialog, never the desktop's: it speaks the program's Russian, which a desktop's
// dialog in another language would not. Its first size fits the list's columns
// ("Имя", "Размер", "Тип", "Дата изменения") with room for long names; Qt's own is too
// narrow for them.
QStringList runFileDialog(QWidget* parent, QFileDialog::AcceptMode mode,
                          QFileDialog::FileMode files, const QString& proposedName) {
    // A proposed name without a folder is taken in the current folder, as Qt's own function
    // for the save dialog does.
    QFileDialog dialog(parent, QString(), proposedName);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(files);
    if (files == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setViewMode(QFileDialog::Detail);
    // Qt gives the size, type and date columns fixed widths made for short English texts;
    // they follow their contents instead, and the name takes the rest.
    if (auto* list = dialog.findChild<QTreeView*>()) {
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // The places beside the list show their names whole.
    if (auto* places = dialog.findChild<QSplitter*>())
        if (auto* sidebar = qobject_cast<QAbstractItemView*>(places->widget(0)))
            places->setSizes(
                {sidebar->sizeHintForColumn(0) + SidebarMargin, FileDialogSize.width()});
    QSize size = dialog.sizeHint().expandedTo(FileDialogSize);
    if (const QScreen* screen = dialog.screen())
        size = size.boundedTo(screen->availableSize());
    dialog.resize(size);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

void QtDialogs::setWindow(QWidget* window) {
    window_ = window;
}

QWidget* QtDialogs::parentForBox() const {
    QWidget* active = QApplication::activeWindow();
    if (mayParent(active))
        return active;
    // A hidden parent would leave the box where the window was last shown.
    return mayParent(window_) && window_->isVisible() ? window_.data() : nullptr;
}

bool QtDialogs::inputQuery(const QString& caption, const QString& prompt, QString& value) {
    QDialog dialog(parentForBox());
    dialog.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(prompt, &dialog));
    auto* edit = new QLineEdit(value, &dialog);
    edit->setMaxLength(255);
    edit->selectAll();
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.setMinimumWidth(260);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = edit->text();
    return true;
}

bool QtDialogs::connectQuery(const QString& caption, const QString& prompt, QString& value,
                             const FoundCopies* found) {
    ConnectDialog dialog(caption, prompt, value, found, parentForBox());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.value();
    return true;
}

void QtDialogs::errorBox(const QString& text) {
    QMessageBox box(QMessageBox::Critical, applicationTitle(), text, QMessageBox::Ok,
                    parentForBox());
    standingError_ = &box;
    execWide(box);
}

void QtDialogs::updateErrorBox(const QString& text) {
    if (standingError_)
        standingError_->setText(text);
}

void QtDialogs::plainMessage(const QString& text) {
    messageBox(text, applicationTitle(), Icon::None, Buttons::Ok);
}

Dialogs::Answer QtDialogs::messageBox(const QString& text, const QString& caption, Icon icon,
                                      Buttons buttons) {
    QMessageBox::StandardButtons qtButtons = QMessageBox::Ok;
    if (buttons == Buttons::OkCancel)
        qtButtons = QMessageBox::Ok | QMessageBox::Cancel;
    else if (buttons == Buttons::YesNo)
        qtButtons = QMessageBox::Yes | QMessageBox::No;
    if (buttons == Buttons::TrustCancel)
        qtButtons = QMessageBox::Yes | QMessageBox::Cancel;
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
                    text, qtButtons, parentForBox());
    if (buttons == Buttons::TrustCancel) {
        // Cancel by default: Enter pressed by habit must not trust a stranger.
        box.button(QMessageBox::Yes)->setText(u"Доверять"_s);
        box.setDefaultButton(QMessageBox::Cancel);
    }
    switch (execWide(box)) {
    case QMessageBox::Cancel:
        return Answer::Cancel;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Ok;
    }
}

QString QtDialogs::openFileName() {
    return runFileDialog(parentForBox(), QFileDialog::AcceptOpen, QFileDialog::ExistingFile, {})
        .value(0);
}

QString QtDialogs::saveFileName(const QString& proposedName) {
    return runFileDialog(parentForBox(), QFileDialog::AcceptSave, QFileDialog::AnyFile,
                         proposedName)
        .value(0);
}

QStringList QtDialogs::openFileNames() {
    return runFileDialog(parentForBox(), QFileDialog::AcceptOpen, QFileDialog::ExistingFiles, {});
}

QString QtDialogs::folderName() {
    return runFileDialog(parentForBox(), QFileDialog::AcceptOpen, QFileDialog::Directory, {})
        .value(0);
}

int QtDialogs::choose(const QString& text, const QString& caption, const QStringList& choices) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parentForBox());
    QList<QAbstractButton*> buttons;
    for (const QString& choice : choices)
        buttons.append(box.addButton(choice, QMessageBox::AcceptRole));
    if (!buttons.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    execWide(box);
    return int(buttons.indexOf(box.clickedButton()));
}
