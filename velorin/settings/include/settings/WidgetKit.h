// Small builders for the named controls of the settings panel and the
// profile editor, which show the same kinds of boxes and lists.
#pragma once

#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QToolTip>

#include <climits>

namespace velorin::settings {

// Every control carries its component name, so tests find it by name.
template <class W>
W *Named(W *widget, const char *name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

inline QLabel *MakeLabel(const char *name, const QString &text, QWidget *parent) {
    return Named(new QLabel(text, parent), name);
}

// A whole-number box without arrows.
inline QSpinBox *MakeNumberBox(const char *name, QWidget *parent) {
    auto *box = Named(new QSpinBox(parent), name);
    box->setRange(0, INT_MAX);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setMaximumWidth(90);
    return box;
}

// A drop-down list whose closed box may be narrower than its item: hovering
// shows the whole text of the selected item (unless a tooltip is set).
class TipList : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    bool event(QEvent *event) override {
        if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
            const auto *help = static_cast<QHelpEvent *>(event);
            if (currentText().isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), currentText(), this);
            return true;
        }
        return QComboBox::event(event);
    }
};

inline QComboBox *MakeList(const char *name, int minimumCharacters, QWidget *parent) {
    auto *box = Named(static_cast<QComboBox *>(new TipList(parent)), name);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(minimumCharacters);
    return box;
}

// Refilling from code runs no handler; an index past the items selects none.
inline void Refill(QComboBox *box, const QStringList &items, int selected) {
    const QSignalBlocker quiet(box);
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(selected < items.size() ? selected : -1);
}

// An index outside the list leaves no item selected, as a list does when
// handed a stored index it does not have.
inline void SelectQuiet(QComboBox *box, int index) {
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

template <class W, class V>
void SetQuiet(W *widget, V value) {
    const QSignalBlocker quiet(widget);
    widget->setValue(value);
}

}  // namespace velorin::settings
