// Placing the program's frameless dialogs over the window they belong to.
#pragma once

#include <QPoint>
#include <QWidget>

namespace velorin::settings {

// Centres a frameless top-level window on the anchor's frame. Qt's own
// placement of a dialog over its parent adds frame margins guessed from other
// windows, which a frameless dialog does not have, and leaves an ownerless
// dialog over whichever window is active; moving it here also marks it as
// placed, so showing it keeps this position.
inline void CentreOn(QWidget *window, const QWidget *anchor) {
    if (!window || !anchor) return;
    const QPoint centre = anchor->frameGeometry().center();
    window->move(centre.x() - (window->width() - 1) / 2, centre.y() - (window->height() - 1) / 2);
}

}  // namespace velorin::settings
