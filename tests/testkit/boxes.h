#pragma once
#include "common/messages.h"

#include <QList>
#include <QStringList>
#include <optional>

namespace testkit {

// Records every message box and answers questions from a queue (Yes when empty); an entry
// Boxes::enter presses Enter, which answers the box's default button. The
// boxes the device-link thread posts are answered Ok and, with ignorePosted, not recorded
// (for tests that run no line).
struct Boxes
{
    QList<common::msg::Box> seen;
    QList<std::optional<common::msg::Answer>> answers;
    static constexpr std::nullopt_t enter = std::nullopt;

    explicit Boxes(bool ignorePosted = false)
    {
        common::msg::setResponder([this, ignorePosted](const common::msg::Box &b) {
            if (ignorePosted && b.posted)
                return common::msg::Answer::Ok;
            seen << b;
            if (b.buttons == common::msg::Buttons::YesNo || b.buttons == common::msg::Buttons::YesNoCancel)
                return answers.isEmpty() ? common::msg::Answer::Yes
                                         : answers.takeFirst().value_or(common::msg::enterAnswer(b));
            return common::msg::Answer::Ok;
        });
    }
    ~Boxes() { common::msg::setResponder({}); }
    Boxes(const Boxes &) = delete;
    Boxes &operator=(const Boxes &) = delete;

    void clear() { seen.clear(); }
    // "caption|text" of every box, in order.
    QStringList list() const
    {
        QStringList l;
        for (const auto &b : seen)
            l << b.caption + "|" + b.text;
        return l;
    }
    QString texts() const { return list().join("\n"); }
};

}   // namespace testkit
