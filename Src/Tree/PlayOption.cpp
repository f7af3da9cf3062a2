#include "Tree/PlayOption.h"

#include "Exp/Values/Values.h"

PlayOption* PlayOption::make(const std::string& word, double value, const yy::location& location) {
    auto* option = new PlayOption;
    option->kind = word == "fuzz" ? 0 : word == "rfuzz" ? 1 : 2;
    option->value = value;
    option->location = location;
    return option;
}

std::ostream& PlayOption::show(std::ostream& os) const {
    if (label.empty())
        os << "@ " << position;
    else
        os << label;
    os << (at_event ? " := " : " : ");
    if (kind != 0 && kind != 1) return os << value;
    os << (kind == 0 ? "fuzz" : "rfuzz");
    if (value > 0) os << "(" << value << ")";
    return os;
}

std::ostream& PlayOption::show_source(std::ostream& os) const {
    // Without a label or a position the option was written after a bare ":".
    if (!label.empty()) {
        // Quoted as a string value is: a label holding a blank or a keyword reads back.
        string_value(label)->show(os);
        os << (at_event ? " := " : " : ");
    } else if (position >= 0) {
        os << "@ " << position << (at_event ? " := " : " : ");
    } else {
        os << ": ";
    }
    if (kind == 0 || kind == 1) os << (kind == 0 ? "fuzz " : "rfuzz ");
    return os << value;
}

std::ostream& operator<<(std::ostream& os, const PlayOption& option) {
    return option.show(os);
}
