#include "Tree/PlayOption.h"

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

std::ostream& operator<<(std::ostream& os, const PlayOption& option) {
    return option.show(os);
}
