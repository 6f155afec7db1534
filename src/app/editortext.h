// The editors' text as the chat sees it: lines without breaks, selections with CR LF between lines.
#pragma once

#include <QString>

class QPlainTextEdit;

namespace editortext {

// The whole line that holds the end of the selection (the caret line), without its break.
QString caretLine(const QPlainTextEdit* edit);
// The selected text, its line breaks written as CR LF; empty when nothing is selected.
QString selection(const QPlainTextEdit* edit);
// The editor's own paragraph and line separators turned into CR LF.
QString withCrLf(QString s);

} // namespace editortext
