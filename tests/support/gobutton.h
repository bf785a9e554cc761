#pragma once

#include <QPushButton>

#include "gui/form/qwhoisrequestform.h"

// The form's one button as its user sees it: Stop while a request or the
// synopsis runs, Go once both have ended.
inline bool showsStop(const QPushButton *button)
{
    return button->text() == QWhoisRequestForm::stopText() && button->isEnabled();
}

// Go is back and can be pressed: the request and the synopsis have ended.
inline bool goIsBack(const QPushButton *button)
{
    return button->text() == QWhoisRequestForm::goText() && button->isEnabled();
}
