// The statements that build a script dialog and show it, the statements that change a
// shown dialog's lists and menus from its button subroutine, and the functions that read
// their entries there.
#pragma once

#include "scl/sclkeyworddictionary.h"

namespace sclDialogWords {
sclStatement title, text, line, numberEdit, integerEdit, passwordEdit, optionalPasswordEdit, textEdit,
    optionalTextEdit, checkBox, radioGroup, optionalRadioGroup, radioButton, list, sortedList, optionalList,
    sortedOptionalList, wideList, wideSortedList, wideOptionalList, wideSortedOptionalList, listItem, menu,
    optionalMenu, menuItem, button, alwaysButton, cancelButton, addListItem, setListItem, deleteListItem,
    clearListItems, addMenuItem, setMenuItem, deleteMenuItem, clearMenuItems, error, dialog;
sclEvaluator countListItems, countMenuItems, maxListItem, maxMenuItem, listItemText, menuItemText, listItemExists,
    menuItemExists;
}  // namespace sclDialogWords
