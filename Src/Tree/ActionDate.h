// The static date an action keeps, made when first asked. Only the static analysis and
// verbose listings read dates, and most actions of a score are never dated, while making
// one with every action cost a block per action on every load and on every free.
#pragma once

#include <memory>

class Date;

class ActionDate {
public:
    ActionDate();
    ~ActionDate();
    ActionDate(const ActionDate&) = delete;
    ActionDate& operator=(const ActionDate&) = delete;

    // A date never asked for reads as the default date.
    Date& get() const;
    Date* operator->() const { return &get(); }
    Date& operator*() const { return get(); }

private:
    mutable std::unique_ptr<Date> record_;
};
