// Small builders for the named controls of the settings panel and the
// profile editor, which show the same kinds of boxes and lists.
#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QToolTip>

#include <climits>

#include "settings/CategoryTables.h"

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

// Refill, with the popup wide enough for the longest item.
inline void RefillWide(QComboBox *box, const QStringList &items, int selected) {
    Refill(box, items, selected);
    box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 24);
}

// ThreeGP channel list of a codec: H263 (item 0) carries mono AMR only;
// Mpeg4 offers "Mono", "Stereo" with "Stereo" chosen.
inline void SetThreeGPChannels(QComboBox *channels, bool h263) {
    if (h263)
        RefillWide(channels, {QStringLiteral("Mono")}, 0);
    else
        RefillWide(channels, ChannelItems(), 1);
}

// ThreeGP size rule, shared by the settings panel and the profile editor:
// the codec follows the size (locked to Mpeg4 where H263 cannot code it),
// and the channel list follows the codec, so a switch never leaves the
// other codec's list behind. A list that already fits keeps its choice.
inline void ApplyThreeGPSizeRule(int resolutionItem, QComboBox *codec, QComboBox *channels) {
    const bool h263 = ThreeGPSizeAllowsH263(resolutionItem);
    SelectQuiet(codec, h263 ? 0 : 1);
    codec->setEnabled(h263);
    const int fitting = h263 ? 1 : static_cast<int>(ChannelItems().size());
    if (channels->count() != fitting || channels->currentIndex() < 0) SetThreeGPChannels(channels, h263);
}

template <class W, class V>
void SetQuiet(W *widget, V value) {
    const QSignalBlocker quiet(widget);
    widget->setValue(value);
}

}  // namespace velorin::settings
