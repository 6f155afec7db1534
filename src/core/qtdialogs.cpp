#include "core/qtdialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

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
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
                    text, qtButtons, parentForBox());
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
    return QFileDialog::getOpenFileName(parentForBox());
}

QString QtDialogs::saveFileName(const QString& proposedName) {
    return QFileDialog::getSaveFileName(parentForBox(), QString(), proposedName);
}
