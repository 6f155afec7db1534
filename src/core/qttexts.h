// Qt's own texts (standard buttons, the file dialogs) in Russian, as the rest of the program.
#pragma once

class QTranslator;

namespace qttexts {

// Loads Qt's Russian translations from the folder Qt keeps them in and installs them for the
// whole application; `translator` must live as long as the windows. False, and Qt speaks
// English, where the system has no such translations.
bool install(QTranslator& translator);

} // namespace qttexts
