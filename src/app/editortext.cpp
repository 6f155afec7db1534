/*
 * Takes text out of a plain text editor, passing both the caret's line and the selection through
 * one conversion to CR LF.
 */
#include "app/editortext.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::Literals::StringLiterals;

namespace editortext {

QString caretLine(const QPlainTextEdit* edit) {
    const QTextCursor cursor = edit->textCursor();
    const QTextBlock block = edit->document()->findBlock(cursor.selectionEnd());
    return withCrLf(block.text());
}

QString selection(const QPlainTextEdit* edit) {
    return withCrLf(edit->textCursor().selectedText());
}

QString withCrLf(QString s) {
    s.replace(QChar::ParagraphSeparator, u"\r\n"_s);
    s.replace(QChar::LineSeparator, u"\r\n"_s);
    return s;
}

} // namespace editortext
