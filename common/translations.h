#pragma once

namespace common {

// Loads Qt's own Russian translations (qtbase_ru from Qt's translations folder) into the
// application, so that standard buttons and dialogs read "Да", "Нет", "ОК", "Отмена".
// Returns false, and changes nothing, when the translation is not installed.
bool installQtTranslations();

}   // namespace common
