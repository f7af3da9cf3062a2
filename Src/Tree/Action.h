// The base of the actions of a score, as far as the score model needs it today: the
// action's name and location, the count of actions it stands for, its printed form and
// its position in beats. The action tree builds on this class; everything an action does
// when it runs comes with it.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"

#include <list>
#include <ostream>
#include <string>

class Attribute;

class Action : public ARoot {
public:
    Action(std::string name, const yy::location& location)
        : name(std::move(name)), location(location) {}
    ~Action() override = default;

    using ARoot::show;
    // The generic form: "<Action", ": " and the name, ": " and the location, ">".
    std::ostream& show(std::ostream& os) const override;
    // Without braces the whole action; with braces, inside "{" and "}" one level deeper.
    virtual std::ostream& show_body(std::ostream& os, bool braces) const;
    // The number of actions this one stands for (a group: the actions of its body).
    virtual int countActions() const { return 1; }

    // The action's static date, resolved when it is known from the score.
    virtual void resolve_date() const {}
    // Its position in beats in the score, -1 while its date is not known statically.
    virtual double beatpos_in_score() const { return -1.0; }
    // Whether its date is known when the score is read.
    virtual bool date_is_static() const { return false; }

    std::string name;
    yy::location location;
};

std::ostream& operator<<(std::ostream& os, const Action& a);
std::ostream& operator<<(std::ostream& os, const Action* a);

// 1 for a name with the prefix of generated variable names, 2 with the prefix of other
// generated names, 3 for a null pointer, 0 otherwise. Generated names are never
// registered as labels and are hidden in listings.
int is_an_anonymous_name(const char* name);
int is_an_anonymous_name(const std::string& name);
int is_an_anonymous_name(const std::string* name);

// A plain identifier: a letter or "_" first, then letters, digits or "_".
bool alphasimple(const char* text);

// "<Null list>" for a null list; otherwise open, the elements with separator between
// them ("<Null element>" for a null one), then close.
template <class T>
std::ostream& print(std::ostream& os, const std::list<T*>* l, const char* open,
                    const char* separator, const char* close) {
    if (!l) return os << "<Null list>";
    os << open;
    bool first = true;
    for (const T* x : *l) {
        if (!first) os << separator;
        first = false;
        if (x)
            x->show(os);
        else
            os << "<Null element>";
    }
    return os << close;
}
